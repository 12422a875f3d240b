// A group that owns the coroutines it starts: each task has a name, an
// exception that escapes a task is logged at ERROR with that name, and the
// group can cancel all its tasks and wait until the last one has ended.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace orvane::runtime {

inline constexpr std::string_view TASK_FAILED = "任务因异常结束";

class TaskGroup {
 public:
  TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();

  // Starts `task` on `executor` under `name`. The executor must run one
  // handler at a time (an io_context run by one thread, or a strand), since
  // the task's cancellation is delivered there. Once the group is cancelled,
  // a new task is not started.
  void spawn(const boost::asio::any_io_executor& executor, std::string name,
             boost::asio::awaitable<void> task);

  // Asks every task to stop (terminal cancellation of what it awaits). A task
  // that ends by that cancellation is not logged. Safe from any thread.
  void cancel();

  // Completes once no task of the group is left (at once when none is).
  boost::asio::awaitable<void> wait();

  // The tasks started and not yet ended.
  std::size_t size() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Cancels the group and waits for its tasks to end.
boost::asio::awaitable<void> stop_tasks(TaskGroup& group);

}  // namespace orvane::runtime
