// A one-shot event for coroutines: any number of them wait until it is set,
// without blocking a thread, and once set it stays set. A waiter whose task is
// cancelled stops waiting at once; the others go on waiting.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/wait_queue.hpp"

namespace orvane::runtime {

class AsyncEvent {
 public:
  AsyncEvent() = default;
  AsyncEvent(const AsyncEvent&) = delete;
  AsyncEvent& operator=(const AsyncEvent&) = delete;

  // Completes once the event is set (soon when it is already), or with
  // operation_aborted when the caller's cancellation slot is signalled while
  // it waits. The event must outlive its waiters.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (set_) {
            lock.unlock();
            WaitQueue::complete_now(std::move(handler));
            return;
          }
          waiters_.push(std::move(handler), [this](std::uint64_t id) { withdraw(id); });
        },
        token);
  }

  // Throws operation_aborted when the awaiting task is cancelled while it waits.
  boost::asio::awaitable<void> wait() { co_await async_wait(boost::asio::use_awaitable); }

  // Wakes every waiter; those that come later do not wait.
  void set() {
    std::unique_lock lock(mutex_);
    set_ = true;
    auto waiters = waiters_.take_all();
    lock.unlock();
    for (auto& waiter : waiters) WaitQueue::resume(std::move(waiter), {});
  }

  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  void withdraw(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    waiters_.withdraw(lock, id);
  }

  mutable std::mutex mutex_;
  bool set_ = false;
  WaitQueue waiters_;
};

}  // namespace orvane::runtime
