// The printer watch with the CUPS tools answered through the runner seam:
// what it publishes on failures, recovery and settings changes, and its
// schedule after a slow pass.
#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "database/settings.hpp"
#include "queue/printer_watch.hpp"
#include "worker_fixture.hpp"

namespace orvane::queue::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Answers "lpstat -e" and "lpstat -p" from what the test sets; "-e" fails
// with `failure` while it is set.
struct FakeLpstat {
  std::mutex mutex;
  std::string names = "Office_Laser";
  std::string states = "printer Office_Laser is idle.  enabled since Mon 01 Jan 2024";
  std::optional<std::string> failure;
  std::chrono::milliseconds first_pass_delay{0};
  std::vector<Clock::time_point> passes;

  process::CommandRunner runner() {
    return [this](process::CommandSpec spec) -> asio::awaitable<Result<process::CommandOutput>> {
      std::chrono::milliseconds delay{0};
      process::CommandOutput output;
      std::optional<std::string> failed;
      {
        std::lock_guard lock(mutex);
        if (spec.args == std::vector<std::string>{"-e"}) {
          if (passes.empty()) delay = first_pass_delay;
          passes.push_back(Clock::now());
          failed = failure;
          output = {names, "", true};
        } else {
          output = {states, "", true};
        }
      }
      if (delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      if (failed) co_return Error(*failed);
      co_return output;
    };
  }
};

class PrinterWatchTest : public WorkerFixture {
 protected:
  void start(FakeLpstat& lpstat, std::chrono::milliseconds period) {
    asio::co_spawn(io_, watch_printers(db_, bus_, {.period = period, .run = lpstat.runner()}),
                   asio::detached);
  }
  // The events once `count` of them have arrived and `quiet` has passed
  // without more (a loaded machine may be slow to run the first passes).
  std::vector<Json> events_after(std::size_t count, std::chrono::milliseconds quiet) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (printer_events().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(quiet);
    return printer_events();
  }
};

TEST_F(PrinterWatchTest, PublishesChangesOnlyAndEachDistinctFailureOnce) {
  FakeLpstat lpstat;
  constexpr std::chrono::milliseconds PERIOD{50};
  start(lpstat, PERIOD);
  auto events = events_after(1, PERIOD * 4);
  ASSERT_EQ(events.size(), 1u);  // the first pass, then nothing changes
  EXPECT_EQ(events[0]["printers"][0]["name"], "Office_Laser");
  EXPECT_EQ(events[0]["printers"][0].count("displayName"), 0u);

  {
    std::lock_guard lock(lpstat.mutex);
    lpstat.failure = "lpstat: 无法连接到服务器";
  }
  events = events_after(2, PERIOD * 4);
  ASSERT_EQ(events.size(), 2u);  // the same failure again publishes nothing
  EXPECT_EQ(dump_json(events[1]["printers"]), "[]");
  EXPECT_EQ(events[1]["error"], "lpstat: 无法连接到服务器");
  const std::string text = dump_json(events[1]);
  EXPECT_LT(text.find("\"at\""), text.find("\"error\""));
  EXPECT_LT(text.find("\"error\""), text.find("\"printers\""));

  {
    std::lock_guard lock(lpstat.mutex);
    lpstat.failure.reset();
  }
  events = events_after(3, PERIOD * 4);
  ASSERT_EQ(events.size(), 3u);  // recovered: the list again
  EXPECT_EQ(events[2]["printers"][0]["name"], "Office_Laser");

  // A display name given in the settings alone is a change.
  auto settings = database::blocking::load_settings(db_);
  ASSERT_TRUE(settings.ok());
  settings->printer_display_names["Office_Laser"] = "前台打印机";
  {
    auto lock = database::blocking::lock_database(db_);
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(database::blocking::save_settings(lock->connection(), *settings).ok());
  }
  events = events_after(4, PERIOD * 4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3]["printers"][0]["displayName"], "前台打印机");
}

TEST_F(PrinterWatchTest, SlowPassIsFollowedByOneCatchUpPassThenTheNextWholePeriod) {
  // Long periods keep the windows below wide enough for a loaded machine.
  FakeLpstat lpstat;
  constexpr std::chrono::milliseconds PERIOD{1000};
  lpstat.first_pass_delay = std::chrono::milliseconds(2400);  // past the ticks at 1000 and 2000
  const auto started = Clock::now();
  start(lpstat, PERIOD);
  std::this_thread::sleep_for(std::chrono::milliseconds(4600));
  std::vector<Clock::time_point> passes;
  {
    std::lock_guard lock(lpstat.mutex);
    passes = lpstat.passes;
  }
  ASSERT_GE(passes.size(), 4u);
  auto at = [&](std::size_t i) { return passes[i] - started; };
  // No pass for the ticks at 1000 and 2000; the overdue tick runs at once
  // when the slow pass ends (about 2400 ms, not 3000)...
  EXPECT_GE(at(1), std::chrono::milliseconds(2390));
  EXPECT_LT(at(1), std::chrono::milliseconds(2990));
  // ...and the schedule keeps its whole periods: 3000 and 4000, not 3400.
  EXPECT_GE(at(2), std::chrono::milliseconds(2990));
  EXPECT_LT(at(2), std::chrono::milliseconds(3390));
  EXPECT_GE(at(3), std::chrono::milliseconds(3990));
}

}  // namespace
}  // namespace orvane::queue::testing
