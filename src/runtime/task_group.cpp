/*
 * Keeps a shared record of running coroutines so that they can be cancelled, counted and awaited
 * together. spawn() lists an entry and posts the start; finish() removes the entry when the task
 * ends and, with the last one, resumes the coroutines parked by wait(). cancel() sets a flag that
 * stops later starts and signals the tasks already listed. Pending handlers hold shares of the
 * state, so it can outlive the group object.
 */
#include "runtime/task_group.hpp"

#include <atomic>
#include <exception>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "common/log.hpp"
#include "runtime/task_clock.hpp"

namespace orvane::runtime {
namespace asio = boost::asio;

namespace {

// One running task. `signal` and `done` are touched only on `executor`.
struct Task {
  asio::any_io_executor executor;
  std::string name;
  asio::cancellation_signal signal;
  bool done = false;
  // Guarded by the group's mutex. It stays valid while other entries come and go, so finish()
  // erases its entry without a search.
  std::list<std::shared_ptr<Task>>::iterator position;
};

// A coroutine waiting for the group to empty, and where it resumes.
struct Waiter {
  asio::any_io_executor executor;
  asio::any_completion_handler<void()> handler;
};

// Always posts, so a waiter never runs inside the call that released it.
void resume(Waiter waiter) {
  asio::post(waiter.executor,
             [handler = std::move(waiter.handler)]() mutable { std::move(handler)(); });
}

}  // namespace

struct TaskGroup::State {
  mutable std::mutex mutex;
  std::list<std::shared_ptr<Task>> tasks;
  std::vector<Waiter> waiters;
  std::atomic<bool> cancelled = false;

  // Reports before it erases, so waiters resume only after the last failure is logged.
  void finish(const std::shared_ptr<Task>& task, std::exception_ptr failure) {
    task->done = true;
    if (failure) report(*task, failure);
    std::vector<Waiter> resumed;
    {
      std::lock_guard lock(mutex);
      tasks.erase(task->position);
      if (tasks.empty()) resumed.swap(waiters);
    }
    for (auto& waiter : resumed) resume(std::move(waiter));
  }

  void report(const Task& task, std::exception_ptr failure) const {
    std::string what = "unknown exception";
    try {
      // system_error needs its own handler ahead of std::exception, its base. An abort that
      // arrives before cancel() is still logged.
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
      // The group's own cancellation surfaces as operation_aborted: a normal end.
      if (cancelled && e.code() == asio::error::operation_aborted) return;
      what = e.what();
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::error(log::SERVER, TASK_FAILED, {{"task", task.name}, {"error", what}});
  }
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() = default;

void TaskGroup::spawn(const asio::any_io_executor& executor, std::string name,
                      asio::awaitable<void> task) {
  auto entry = std::make_shared<Task>();
  entry->executor = executor;
  entry->name = std::move(name);
  {
    std::lock_guard lock(state_->mutex);
    // cancel() sets the flag under this mutex, so a task is either refused here or listed in time
    // to be copied there.
    if (state_->cancelled) return;
    entry->position = state_->tasks.insert(state_->tasks.end(), entry);
  }
  // The task starts on its own executor, where its cancellation is emitted
  // too: a cancel that comes first is seen here and the task never starts.
  asio::post(executor, [state = state_, entry, task = std::move(task)]() mutable {
    if (state->cancelled) {
      state->finish(entry, nullptr);
      return;
    }
    // The completion handler holds the entry, which keeps the signal alive while the coroutine can
    // use its slot.
    asio::co_spawn(entry->executor, std::move(task),
                   asio::bind_cancellation_slot(entry->signal.slot(),
                                                [state, entry](std::exception_ptr failure) {
                                                  state->finish(entry, failure);
                                                }));
  });
}

void TaskGroup::cancel() {
  std::list<std::shared_ptr<Task>> running;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    // With a copy, the posts go out without the lock, and its shares keep entries valid after
    // finish() erases them.
    running = state_->tasks;
  }
  for (auto& task : running) {
    asio::post(task->executor, [task] {
      if (!task->done) task->signal.emit(asio::cancellation_type::terminal);
    });
  }
}

// Not a coroutine: the initiation, which owns a share of the state, is moved
// into the returned awaitable rather than passed inside a co_await.
asio::awaitable<void> TaskGroup::wait() {
  return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [state = state_](auto handler) {
        auto home = asio::get_associated_executor(handler);
        Waiter waiter{std::move(home), std::move(handler)};
        {
          std::lock_guard lock(state->mutex);
          // finish() erases under the same lock, so the last task cannot slip out between this
          // check and the push and leave the waiter parked.
          if (!state->tasks.empty()) {
            state->waiters.push_back(std::move(waiter));
            return;
          }
        }
        resume(std::move(waiter));
      },
      asio::use_awaitable);
}

// Counts a task from spawn() on, even before its posted start has run.
std::size_t TaskGroup::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->tasks.size();
}

// Cancelling first closes the group to new tasks, so the count can only fall during the wait. The
// body runs only when awaited, so `group` must still exist then.
asio::awaitable<void> stop_tasks(TaskGroup& group) {
  group.cancel();
  co_await group.wait();
}

TaskClock steady_task_clock() {
  return TaskClock{.now = [] { return std::chrono::steady_clock::now(); },
                   .wait_until = [](TaskClock::time_point at) -> asio::awaitable<void> {
                     // A time already past completes at once. A cancelled wait throws
                     // operation_aborted, which report() accepts as a normal end.
                     asio::steady_timer timer(co_await asio::this_coro::executor, at);
                     co_await timer.async_wait(asio::use_awaitable);
                   }};
}

}  // namespace orvane::runtime
