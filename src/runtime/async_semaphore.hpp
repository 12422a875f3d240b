// A counting semaphore for coroutines: waiting for a permit suspends the
// coroutine and never blocks a thread. Waiters get permits in the order they
// asked for them.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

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
  // through a Permit (acquire() does that).
  template <class Token>
  auto async_acquire(Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this](auto handler) {
          boost::asio::any_io_executor executor =
              boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          std::unique_lock lock(mutex_);
          if (available_ > 0) {
            --available_;
            lock.unlock();
            resume(executor, std::move(handler));
            return;
          }
          waiters_.push_back(Waiter{std::move(executor), std::move(handler)});
        },
        token);
  }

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
    resume(next.executor, std::move(next.handler));
  }

  // Completes a request later on the requester's own executor, never inside
  // the caller.
  template <class Handler>
  static void resume(const boost::asio::any_io_executor& executor, Handler handler) {
    boost::asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(); });
  }

  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> handler;
  };

  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<Waiter> waiters_;
};

}  // namespace orvane::runtime
