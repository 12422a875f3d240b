// The coroutines that wait on one of the runtime's primitives (a semaphore,
// an event): their completion handlers in the order they came, each resumed
// later on its own executor and never inside the caller, and taken out at
// once when its task is cancelled. Not locked itself: its owner holds its own
// lock around every call but resume() and complete_now().
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

namespace orvane::runtime {

class WaitQueue {
 public:
  struct Waiter {
    std::uint64_t id = 0;
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
  };

  // Completes `handler` without error, later on its own executor.
  template <class Handler>
  static void complete_now(Handler handler) {
    boost::asio::any_io_executor executor =
        boost::asio::get_associated_executor(handler, boost::asio::system_executor());
    post_completion(executor, std::move(handler), {}, false);
  }

  // Queues `handler`. When its task is cancelled while it waits,
  // `withdraw(id)` is called from the cancelling thread: the owner then takes
  // it out with withdraw().
  template <class Handler, class Withdraw>
  void push(Handler handler, Withdraw withdraw) {
    Waiter waiter{++last_id_,
                  boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
                  std::move(handler)};
    // (The type-erased handler's own slot: wrapping the handler takes over its slot.)
    auto slot = boost::asio::get_associated_cancellation_slot(waiter.handler);
    if (slot.is_connected()) {
      slot.assign([withdraw = std::move(withdraw), id = waiter.id](boost::asio::cancellation_type) {
        withdraw(id);
      });
    }
    waiters_.push_back(std::move(waiter));
  }

  bool empty() const { return waiters_.empty(); }

  // The first waiter, taken out of the queue.
  std::optional<Waiter> pop_front() {
    if (waiters_.empty()) return std::nullopt;
    Waiter first = std::move(waiters_.front());
    waiters_.pop_front();
    return first;
  }

  // Ends the wait of the cancelled waiter `id` with operation_aborted, unless
  // it was resumed meanwhile; `lock` holds the owner's lock and is released.
  void withdraw(std::unique_lock<std::mutex>& lock, std::uint64_t id) {
    const auto found = std::find_if(waiters_.begin(), waiters_.end(),
                                    [id](const Waiter& waiter) { return waiter.id == id; });
    if (found == waiters_.end()) return;
    Waiter waiter = std::move(*found);
    waiters_.erase(found);
    lock.unlock();
    resume(std::move(waiter), boost::asio::error::operation_aborted);
  }

  // Every waiter, taken out in order.
  std::list<Waiter> take_all() { return std::exchange(waiters_, {}); }

  // Completes a waiter taken out of the queue, later on its own executor,
  // where its cancellation handler is removed first.
  static void resume(Waiter waiter, boost::system::error_code ec) {
    post_completion(waiter.executor, std::move(waiter.handler), ec, true);
  }

 private:
  template <class Handler>
  static void post_completion(const boost::asio::any_io_executor& executor, Handler handler,
                              boost::system::error_code ec, bool waited) {
    boost::asio::post(executor, [handler = std::move(handler), ec, waited]() mutable {
      if (waited) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
      }
      std::move(handler)(ec);
    });
  }

  std::uint64_t last_id_ = 0;
  // A list, whose erase moves no other waiter: the move assignment of
  // Boost 1.81's any_completion_handler wraps the handler in itself without
  // end, so a waiter is only ever moved by construction.
  std::list<Waiter> waiters_;
};

}  // namespace orvane::runtime
