// A counting semaphore for coroutines: waiting for a permit suspends the
// coroutine and never blocks a thread. Waiters get permits in the order they
// asked for them; a waiter whose task is cancelled leaves the queue at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/wait_queue.hpp"

namespace orvane::runtime {

class AsyncSemaphore {
 public:
  // Holds one permit until destroyed (or moved from and the new holder goes).
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class AsyncSemaphore;
    explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
    void release() noexcept {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
    }
    AsyncSemaphore* owner_;
  };

  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Completes once this caller holds a permit, which it must then give back
  // through a Permit (acquire() does that), or with operation_aborted when
  // the caller's cancellation slot is signalled while it waits.
  template <class Token>
  auto async_acquire(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (available_ > 0) {
            --available_;
            lock.unlock();
            WaitQueue::complete_now(std::move(handler));
            return;
          }
          waiters_.push(std::move(handler), [this](std::uint64_t id) { withdraw(id); });
        },
        token);
  }

  // Throws operation_aborted when the awaiting task is cancelled while it waits.
  boost::asio::awaitable<Permit> acquire() {
    co_await async_acquire(boost::asio::use_awaitable);
    co_return Permit(this);
  }

  // A permit when one is free right now.
  std::optional<Permit> try_acquire() {
    std::lock_guard lock(mutex_);
    if (available_ == 0) return std::nullopt;
    --available_;
    return Permit(this);
  }

  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return available_;
  }

 private:
  // Hands the permit straight to the first waiter, if any.
  void release() noexcept {
    std::unique_lock lock(mutex_);
    auto next = waiters_.pop_front();
    if (!next) {
      ++available_;
      return;
    }
    lock.unlock();
    WaitQueue::resume(std::move(*next), {});
  }

  // Takes a cancelled waiter out of the queue, unless it got its permit.
  void withdraw(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    waiters_.withdraw(lock, id);
  }

  mutable std::mutex mutex_;
  std::size_t available_;
  WaitQueue waiters_;
};

}  // namespace orvane::runtime
