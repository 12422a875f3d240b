// The task group: what escapes a task is logged with its name, cancellation
// reaches tasks on other threads, and stopping waits for the last task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "runtime/task_group.hpp"

namespace orvane::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> fail_with(std::string what) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error(what);
}

// Waits an hour; once cancelled, takes `cleanup` more before it ends. Counts
// itself in `waiting` in the same step that starts the hour's wait.
asio::awaitable<void> idle_then_clean_up(std::chrono::milliseconds cleanup,
                                         std::atomic<int>& waiting, std::atomic<int>& cleaned) {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  boost::system::error_code ec;
  ++waiting;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await asio::this_coro::reset_cancellation_state();
  timer.expires_after(cleanup);
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  ++cleaned;
}

asio::awaitable<void> mark_ran(bool* ran) {
  *ran = true;
  co_return;
}

asio::awaitable<void> sleep_an_hour() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  co_await timer.async_wait(asio::use_awaitable);  // throws once cancelled
}

TEST(TaskGroup, LogsWhatEscapesATaskWithItsNameButNotItsCancellation) {
  std::vector<std::string> lines;
  log::set_capture(&lines);
  asio::io_context io;
  TaskGroup group;
  group.spawn(io.get_executor(), "printer watch", fail_with("lpstat vanished"));
  group.spawn(io.get_executor(), "heartbeat", sleep_an_hour());
  bool stopped = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Give the failing task its turn, then stop the rest.
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        co_await timer.async_wait(asio::use_awaitable);
        co_await stop_tasks(group);
        stopped = true;
      },
      [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
      });
  io.run_for(10s);
  log::set_capture(nullptr);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(group.size(), 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(TASK_FAILED), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("task=printer watch"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("lpstat vanished"), std::string::npos) << lines[0];
}

TEST(TaskGroup, StopReachesTasksOnOtherThreadsAndWaitsForTheirLastStep) {
  asio::io_context io;
  asio::io_context other;  // like a connection's context: one thread of its own
  auto work = asio::make_work_guard(other);
  std::thread other_thread([&] { other.run(); });

  TaskGroup group;
  std::atomic<int> waiting = 0;
  std::atomic<int> cleaned = 0;
  for (int i = 0; i < 3; ++i) {
    group.spawn(other.get_executor(), "connection", idle_then_clean_up(50ms, waiting, cleaned));
  }
  group.spawn(io.get_executor(), "tracking", idle_then_clean_up(30ms, waiting, cleaned));
  std::optional<int> cleaned_when_stopped;
  bool late_task_ran = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Stop once every task waits: a task cancelled before its first wait
        // would end at that wait without its last step, which is not what is
        // tested here. A busy machine may take long to start the other thread.
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (int i = 0; waiting.load() < 4 && i < 5000; ++i) {
          timer.expires_after(1ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        // The step that counted a task also started its wait: once the other
        // thread has run a step after it, that wait is in place.
        co_await asio::post(other.get_executor(), asio::use_awaitable);
        EXPECT_EQ(group.size(), 4u);
        co_await stop_tasks(group);
        cleaned_when_stopped = cleaned.load();
        // Once cancelled, the group starts nothing new.
        group.spawn(io.get_executor(), "late", mark_ran(&late_task_ran));
        co_await group.wait();
      },
      [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
      });
  io.run_for(10s);
  work.reset();
  other_thread.join();
  ASSERT_TRUE(cleaned_when_stopped.has_value());
  EXPECT_EQ(*cleaned_when_stopped, 4);
  EXPECT_FALSE(late_task_ran);
}

}  // namespace
}  // namespace orvane::runtime
