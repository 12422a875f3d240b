/*
 * Checks a bus that hands published events to every current subscriber, each of which reads at its
 * own pace. A receiver gets an event, a notice of how many it missed, or word that the bus is
 * gone. The tests cover late subscribers, slow readers, sharing of the payload text, the order of
 * JSON members, and a coroutine woken from another thread.
 */
#include "events/event_bus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "events/job_event.hpp"
#include "model/api_models.hpp"

namespace orvane::events {
namespace {

namespace asio = boost::asio;

// For use only where an event is expected: std::get throws if the receiver returned Lagged or
// BusClosed instead.
std::string data_of(const Received& received) { return *std::get<ServerEvent>(received).data; }

TEST(EventBus, PublishingWithoutReceiverIsDroppedAndLateSubscribersMissIt) {
  EventBus bus;
  publish_event(bus, KIND_DEVICE, Json{{"at", "t0"}});
  EXPECT_EQ(bus.receiver_count(), 0u);

  // A subscription starts at the present moment, so the event published before it is not replayed.
  auto receiver = bus.subscribe();
  EXPECT_FALSE(receiver.try_receive().has_value());

  publish_event(bus, KIND_DEVICE, Json{{"at", "t1"}});
  auto got = receiver.try_receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::get<ServerEvent>(*got).name, "device");
  EXPECT_EQ(data_of(*got), R"({"at":"t1"})");
  EXPECT_FALSE(receiver.try_receive().has_value());
}

TEST(EventBus, SlowReceiverSkipsTheOldestBeyondItsWindow) {
  EventBus bus;
  auto slow = bus.subscribe();
  auto prompt = bus.subscribe();
  // Nothing is read from the slow receiver during the loop, so it falls behind by all 300
  // messages.
  for (int n = 1; n <= 300; ++n) {
    publish_event(bus, KIND_JOB_DELETED, Json{{"id", n}});
    if (n == 1) {
      // A receiver that keeps up loses nothing.
      auto first = prompt.try_receive();
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(data_of(*first), R"({"id":1})");
    }
  }

  auto lag = slow.try_receive();
  ASSERT_TRUE(lag.has_value());
  ASSERT_TRUE(std::holds_alternative<Lagged>(*lag));
  // The newest 256 messages are kept for a receiver: 300 - 256 = 44 are lost. The loss is reported
  // once, then reading goes on with the oldest kept message, number 45.
  EXPECT_EQ(std::get<Lagged>(*lag).skipped, 44u);
  for (int n = 45; n <= 300; ++n) {
    auto got = slow.try_receive();
    ASSERT_TRUE(got.has_value()) << n;
    ASSERT_EQ(data_of(*got), "{\"id\":" + std::to_string(n) + "}");
  }
  EXPECT_FALSE(slow.try_receive().has_value());

  // 299 behind: the other receiver lost 43 of them.
  auto other = prompt.try_receive();
  ASSERT_TRUE(std::holds_alternative<Lagged>(*other));
  EXPECT_EQ(std::get<Lagged>(*other).skipped, 43u);
}

TEST(EventBus, PayloadIsWrittenOnceAndShared) {
  EventBus bus;
  auto a = bus.subscribe();
  auto b = bus.subscribe();
  publish_event(bus, KIND_HEARTBEAT, Json{{"at", "x"}});
  auto got_a = a.try_receive();
  auto got_b = b.try_receive();
  // The pointers are compared, not the texts: equal texts would also pass if the payload were
  // written separately for each receiver.
  EXPECT_EQ(std::get<ServerEvent>(*got_a).data.get(), std::get<ServerEvent>(*got_b).data.get());
}

TEST(EventBus, GenericPayloadsListMembersInAscendingKeyOrderAtEveryLevel) {
  EventBus bus;
  auto receiver = bus.subscribe();
  // Members are added in descending key order, so the ascending output shows that they are sorted
  // rather than kept as inserted.
  Json printer_error;
  printer_error["printers"] = Json::array();
  printer_error["error"] = "lpstat 失败";
  printer_error["at"] = "2024-05-01T08:30:00Z";
  publish_event(bus, KIND_PRINTER, printer_error);
  EXPECT_EQ(data_of(*receiver.try_receive()),
            R"({"at":"2024-05-01T08:30:00Z","error":"lpstat 失败","printers":[]})");

  Json settings;
  // The inner object is out of order too, which shows that sorting reaches nested levels.
  settings["config"] = Json{{"printer", "P"}, {"media", "A4"}, {"autoPrint", true}, {"copies", 2}};
  publish_event(bus, KIND_SETTINGS, settings);
  EXPECT_EQ(data_of(*receiver.try_receive()),
            R"({"config":{"autoPrint":true,"copies":2,"media":"A4","printer":"P"}})");
}

TEST(EventBus, JobEventsKeepTheModelMemberOrder) {
  EventBus bus;
  auto receiver = bus.subscribe();
  model::Job job;
  job.id = *parse_uuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  job.original_name = "a.pdf";
  publish_job_event(bus, job);

  std::string expected;
  model::serialize_job(job, expected);
  auto got = receiver.try_receive();
  EXPECT_EQ(std::get<ServerEvent>(*got).name, "job");
  // The payload must match the model's own serializer byte for byte. Sorted keys would put "color"
  // before "id", so a job must not take the route of the generic payloads.
  EXPECT_EQ(*std::get<ServerEvent>(*got).data, expected);
  EXPECT_TRUE(expected.starts_with(R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",)"));

  publish_job_deleted_event(bus, job.id);
  auto deleted = receiver.try_receive();
  EXPECT_EQ(std::get<ServerEvent>(*deleted).name, "job-deleted");
  EXPECT_EQ(data_of(*deleted), R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"})");
}

TEST(EventBus, WaitingReceiverWakesForMessagesFromOtherThreadsAndSeesTheEnd) {
  asio::io_context io;
  // The optional lets the test end the bus's life at a chosen moment, from the publisher thread,
  // while the receiver lives on.
  std::optional<EventBus> bus(std::in_place);
  auto receiver = bus->subscribe();
  std::vector<std::string> seen;
  bool closed = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto got = co_await receiver.receive();
          if (std::holds_alternative<BusClosed>(got)) break;
          seen.push_back(data_of(got));
        }
        closed = true;
      },
      asio::detached);
  // poll() runs what is ready without blocking, which brings the coroutine to its first wait.
  // Without this, the messages would already be queued at the first receive and no wake-up would
  // be tested.
  io.poll();  // the receiver is now waiting

  std::thread publisher([&] {
    for (int n = 0; n < 3; ++n) publish_event(*bus, KIND_DEVICE, Json{{"n", n}});
    // The bus goes while messages may still be unread; the receiver must deliver all three before
    // it reports BusClosed.
    bus.reset();  // the last sending side goes
  });
  publisher.join();
  // Only this thread runs the io_context, so the coroutine touches seen and closed here and they
  // need no lock.
  io.run();

  EXPECT_TRUE(closed);
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"n":0})", R"({"n":1})", R"({"n":2})"}));
}

}  // namespace
}  // namespace orvane::events
