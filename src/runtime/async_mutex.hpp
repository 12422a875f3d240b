// An asynchronous mutex (a semaphore of one permit): waiting for it suspends
// the coroutine and never blocks a thread. Waiters get the lock in the order
// they asked for it.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/async_semaphore.hpp"

namespace orvane::runtime {

class AsyncMutex {
 public:
  // Holds the lock until destroyed (or moved from and the new holder goes).
  using Guard = AsyncSemaphore::Permit;

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock() { return permit_.acquire(); }

  // The lock when it is free right now.
  std::optional<Guard> try_lock() { return permit_.try_acquire(); }

  bool is_locked() const { return permit_.available() == 0; }

 private:
  AsyncSemaphore permit_{1};
};

// A value that is read and changed only while its asynchronous lock is held.
template <class T>
class AsyncLocked {
 public:
  class Guard {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class AsyncLocked;
    Guard(AsyncMutex::Guard lock, T* value) : lock_(std::move(lock)), value_(value) {}
    AsyncMutex::Guard lock_;
    T* value_;
  };

  explicit AsyncLocked(T value = T{}) : value_(std::move(value)) {}

  boost::asio::awaitable<Guard> lock() {
    auto held = co_await mutex_.lock();
    co_return Guard(std::move(held), &value_);
  }

  std::optional<Guard> try_lock() {
    auto held = mutex_.try_lock();
    if (!held) return std::nullopt;
    return Guard(std::move(*held), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace orvane::runtime
