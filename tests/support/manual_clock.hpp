// A task clock that only the test moves: tasks that wait on it stay parked
// until advance() passes their time, so schedules are checked without sleeping.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/task_clock.hpp"

namespace orvane::testing {

class ManualClock {
 public:
  using time_point = runtime::TaskClock::time_point;

  // The clock to give to the tasks; it starts at an arbitrary fixed time.
  runtime::TaskClock clock() {
    auto self = shared_;
    return runtime::TaskClock{
        .now = [self] { return self->now(); },
        .wait_until = [self](time_point at) { return Shared::wait_until(self, at); }};
  }

  time_point now() const { return shared_->now(); }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - START);
  }

  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(shared_->mutex);
    shared_->current += by;
  }

  // Whether exactly `parked` tasks wait for a time still ahead and every
  // task whose time has come has moved on.
  bool settled(std::size_t parked = 1) const {
    std::lock_guard lock(shared_->mutex);
    const auto& waits = shared_->waits;
    return waits.size() == parked && (waits.empty() || *waits.begin() > shared_->current);
  }

  // Waits (10 s at most) until settled(parked).
  bool settle(std::size_t parked = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (settled(parked)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  static constexpr time_point START = time_point(std::chrono::hours(1000));

 private:
  struct Shared {
    mutable std::mutex mutex;
    time_point current = START;
    std::multiset<time_point> waits;

    time_point now() const {
      std::lock_guard lock(mutex);
      return current;
    }

    // Looks at the clock every millisecond of real time until `at` has come.
    static boost::asio::awaitable<void> wait_until(std::shared_ptr<Shared> self, time_point at) {
      struct Parked {
        Shared& shared;
        std::multiset<time_point>::iterator position;
        ~Parked() {
          std::lock_guard lock(shared.mutex);
          shared.waits.erase(position);
        }
      };
      std::unique_ptr<Parked> parked;
      {
        std::lock_guard lock(self->mutex);
        if (self->current >= at) co_return;
        parked.reset(new Parked{*self, self->waits.insert(at)});
      }
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      for (;;) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
        if (self->now() >= at) co_return;
      }
    }
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace orvane::testing
