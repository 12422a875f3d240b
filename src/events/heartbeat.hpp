// The heartbeat task: a "heartbeat" event every 10 seconds, so that clients
// can tell that the server is alive.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "common/json.hpp"
#include "common/time.hpp"
#include "events/event_bus.hpp"

namespace orvane::events {

inline constexpr std::chrono::steady_clock::duration HEARTBEAT_PERIOD = std::chrono::seconds(10);

// {"at": <time in the API form>}.
Json heartbeat_payload(Timestamp at);

// Never ends. The first tick is due at once and publishes nothing; every later
// tick, one period apart, publishes a heartbeat. Ticks missed while the task
// could not run are delivered one after another.
boost::asio::awaitable<void> run_heartbeat(
    EventBus bus, std::chrono::steady_clock::duration period = HEARTBEAT_PERIOD);

}  // namespace orvane::events
