/*
 * Checks the periodic heartbeat event, both its JSON payload and its timing. The heartbeat
 * coroutine publishes to a bus while the test drives the io_context in short slices and notes when
 * events arrive. Timing is checked only from below, since a busy machine can delay a timer.
 */
#include "events/heartbeat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace orvane::events {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

TEST(Heartbeat, PayloadHasOnlyTheTimeInTheApiForm) {
  // The fraction is left out when it is zero and written with three digits for 120 milliseconds.
  const Timestamp whole{1714552200, 0};
  EXPECT_EQ(dump_json(heartbeat_payload(whole)), R"({"at":"2024-05-01T08:30:00Z"})");
  EXPECT_EQ(dump_json(heartbeat_payload(whole + std::chrono::milliseconds(120))),
            R"({"at":"2024-05-01T08:30:00.120Z"})");
}

TEST(Heartbeat, NothingAtStartThenOnePerPeriod) {
  constexpr auto PERIOD = std::chrono::milliseconds(60);
  asio::io_context io;
  EventBus bus;
  auto receiver = bus.subscribe();
  // Taken before the coroutine is started, so the measured waits cannot come out shorter than the
  // real ones.
  const auto started = Clock::now();
  asio::co_spawn(io, run_heartbeat(bus, PERIOD), asio::detached);

  std::vector<Clock::time_point> ticks;
  std::vector<std::string> payloads;
  // Keeps a heartbeat that never comes from hanging the test; three periods normally need about
  // 180 ms.
  const auto deadline = started + std::chrono::seconds(10);
  while (ticks.size() < 3 && Clock::now() < deadline) {
    // Waits at most 5 ms for one handler, so control returns here often enough to check the
    // deadline and stamp arrivals promptly.
    io.run_one_for(std::chrono::milliseconds(5));
    while (auto got = receiver.try_receive()) {
      ticks.push_back(Clock::now());
      payloads.push_back(*std::get<ServerEvent>(*got).data);
      EXPECT_EQ(std::get<ServerEvent>(*got).name, "heartbeat");
    }
  }
  ASSERT_EQ(ticks.size(), 3u);
  // Timers never fire early: the first heartbeat comes a full period after the
  // start, each next one a period after the previous one was due.
  EXPECT_GE(ticks[0] - started, PERIOD);
  // The third event is due no earlier than 3 * 60 = 180 ms after the start.
  EXPECT_GE(ticks[2] - started, 3 * PERIOD);
  for (const auto& text : payloads) {
    auto parsed = parse_json_strict(text);
    ASSERT_TRUE(parsed.ok()) << text;
    ASSERT_EQ(parsed->size(), 1u) << text;
    const std::string at = parsed->at("at").get<std::string>();
    EXPECT_TRUE(at.ends_with("Z")) << at;
    EXPECT_TRUE(parse_rfc3339(at).ok()) << at;
  }
}

}  // namespace
}  // namespace orvane::events
