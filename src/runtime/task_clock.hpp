// The clock by which the background tasks keep their schedules, and its
// wait; the server takes the steady clock, tests drive a clock of their own.
#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace orvane::runtime {

struct TaskClock {
  using time_point = std::chrono::steady_clock::time_point;
  std::function<time_point()> now;
  // Completes once `now()` has reached the given time.
  std::function<boost::asio::awaitable<void>(time_point)> wait_until;
};

// std::chrono::steady_clock with an asio timer.
TaskClock steady_task_clock();

}  // namespace orvane::runtime
