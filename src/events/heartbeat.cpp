/*
 * Publishes the current time on the bus at a fixed pace, from a coroutine that keeps its own copy
 * of the bus.
 */
#include "events/heartbeat.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::events {
namespace asio = boost::asio;

Json heartbeat_payload(Timestamp at) { return Json{{"at", format_api_time(at)}}; }

asio::awaitable<void> run_heartbeat(EventBus bus, std::chrono::steady_clock::duration period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now();
  timer.expires_at(due);
  co_await timer.async_wait(asio::use_awaitable);  // the first tick publishes nothing
  for (;;) {
    // Stepping from the previous due time, not from now, keeps delays from adding up; an overdue
    // timer completes at once.
    due += period;
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
    publish_event(bus, KIND_HEARTBEAT, heartbeat_payload(now_utc()));
  }
}

}  // namespace orvane::events
