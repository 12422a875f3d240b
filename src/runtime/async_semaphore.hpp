// A counting semaphore for coroutines: waiting for a permit suspends the
// coroutine and never blocks a thread. Waiters get permits in the order they
// asked for them; a waiter whose task is cancelled leaves the queue at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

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
          boost::asio::any_io_executor executor =
              boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          std::unique_lock lock(mutex_);
          if (available_ > 0) {
            --available_;
            lock.unlock();
            resume(executor, std::move(handler), {}, false);
            return;
          }
          Waiter waiter{++last_waiter_, std::move(executor), std::move(handler)};
          // (The type-erased handler's own slot: wrapping the handler takes
          // over its slot.)
          auto slot = boost::asio::get_associated_cancellation_slot(waiter.handler);
          if (slot.is_connected()) {
            slot.assign([this, id = waiter.id](boost::asio::cancellation_type) { withdraw(id); });
          }
          waiters_.push_back(std::move(waiter));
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
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    resume(next.executor, std::move(next.handler), {}, true);
  }

  // Takes a cancelled waiter out of the queue, unless it got its permit.
  void withdraw(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    const auto found = std::find_if(waiters_.begin(), waiters_.end(),
                                    [id](const Waiter& waiter) { return waiter.id == id; });
    if (found == waiters_.end()) return;
    auto waiter = std::move(*found);
    waiters_.erase(found);
    lock.unlock();
    resume(waiter.executor, std::move(waiter.handler), boost::asio::error::operation_aborted, true);
  }

  // Completes a request later on the requester's own executor, never inside
  // the caller. A waiter's cancellation handler is removed there too, where
  // its slot is signalled, before the request completes.
  template <class Handler>
  static void resume(const boost::asio::any_io_executor& executor, Handler handler,
                     boost::system::error_code ec, bool waited) {
    boost::asio::post(executor, [handler = std::move(handler), ec, waited]() mutable {
      if (waited) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
      }
      std::move(handler)(ec);
    });
  }

  struct Waiter {
    std::uint64_t id;
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
  };

  mutable std::mutex mutex_;
  std::size_t available_;
  std::uint64_t last_waiter_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace orvane::runtime
