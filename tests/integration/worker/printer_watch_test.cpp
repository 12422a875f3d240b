// The printer watch with the CUPS tools answered through the runner seam and
// time driven by the test: what it publishes on failures, recovery and
// settings changes, its schedule after a slow pass, and where it reads the
// settings.
#include <future>

#include "database/settings.hpp"
#include "queue/printer_watch.hpp"
#include "support/manual_clock.hpp"
#include "worker_fixture.hpp"

namespace orvane::queue::testing {
namespace {

using namespace std::chrono_literals;
using orvane::testing::ManualClock;

// Answers "lpstat -e" and "lpstat -p" from what the test sets; "-e" fails
// with `failure` while it is set. A slow first pass waits on the task clock.
struct FakeLpstat {
  std::mutex mutex;
  std::string names = "Office_Laser";
  std::string states = "printer Office_Laser is idle.  enabled since Mon 01 Jan 2024";
  std::optional<std::string> failure;
  std::chrono::milliseconds first_pass_delay{0};
  std::vector<std::chrono::milliseconds> passes;  // clock time of each pass

  process::CommandRunner runner(ManualClock& clock) {
    return [this, &clock](process::CommandSpec spec) -> asio::awaitable<process::CommandResult> {
      std::chrono::milliseconds delay{0};
      process::CommandOutput output;
      std::optional<std::string> failed;
      {
        std::lock_guard lock(mutex);
        if (spec.args == std::vector<std::string>{"-e"}) {
          if (passes.empty()) delay = first_pass_delay;
          passes.push_back(clock.elapsed());
          failed = failure;
          output = {names, "", true};
        } else {
          output = {states, "", true};
        }
      }
      if (delay.count() > 0) {
        auto tasks = clock.clock();
        co_await tasks.wait_until(tasks.now() + delay);
      }
      if (failed) co_return Error(*failed);
      co_return output;
    };
  }
  std::vector<std::chrono::milliseconds> pass_times() {
    std::lock_guard lock(mutex);
    return passes;
  }
};

class PrinterWatchTest : public WorkerFixture {
 protected:
  void start(FakeLpstat& lpstat, std::chrono::milliseconds period,
             runtime::BlockingPool pool = nullptr) {
    PrinterWatchOptions options{
        .period = period, .run = lpstat.runner(clock_), .clock = clock_.clock()};
    tasks_.spawn(asio::make_strand(io_), "printer watch",
                 watch_printers(db_, bus_, pool ? pool : pool_, std::move(options)));
  }
  // The printer events once the watch waits for its next pass and the bus
  // has delivered everything published so far.
  std::vector<Json> settled_events() {
    EXPECT_TRUE(clock_.settle());
    return delivered_printer_events();
  }

  ManualClock clock_;
};

TEST_F(PrinterWatchTest, PublishesChangesOnlyAndEachDistinctFailureOnce) {
  FakeLpstat lpstat;
  constexpr auto PERIOD = 4s;
  start(lpstat, PERIOD);
  auto events = settled_events();
  ASSERT_EQ(events.size(), 1u);  // the first pass
  EXPECT_EQ(events[0]["printers"][0]["name"], "Office_Laser");
  EXPECT_EQ(events[0]["printers"][0].count("displayName"), 0u);
  clock_.advance(PERIOD);
  EXPECT_EQ(settled_events().size(), 1u);  // nothing changed

  {
    std::lock_guard lock(lpstat.mutex);
    lpstat.failure = "lpstat: 无法连接到服务器";
  }
  clock_.advance(PERIOD);
  events = settled_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(dump_json(events[1]["printers"]), "[]");
  EXPECT_EQ(events[1]["error"], "lpstat: 无法连接到服务器");
  const std::string text = dump_json(events[1]);
  EXPECT_LT(text.find("\"at\""), text.find("\"error\""));
  EXPECT_LT(text.find("\"error\""), text.find("\"printers\""));
  clock_.advance(PERIOD);
  EXPECT_EQ(settled_events().size(), 2u);  // the same failure again publishes nothing

  {
    std::lock_guard lock(lpstat.mutex);
    lpstat.failure.reset();
  }
  clock_.advance(PERIOD);
  events = settled_events();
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
  clock_.advance(PERIOD);
  events = settled_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3]["printers"][0]["displayName"], "前台打印机");
  EXPECT_EQ(lpstat.pass_times(),
            (std::vector<std::chrono::milliseconds>{0s, 4s, 8s, 12s, 16s, 20s}));
}

TEST_F(PrinterWatchTest, SlowPassIsFollowedByOneCatchUpPassThenTheNextWholePeriod) {
  FakeLpstat lpstat;
  constexpr auto PERIOD = 1000ms;
  lpstat.first_pass_delay = 2400ms;  // past the ticks at 1000 and 2000
  start(lpstat, PERIOD);
  ASSERT_TRUE(clock_.settle());
  clock_.advance(2400ms);
  ASSERT_TRUE(clock_.settle());
  // No pass for the ticks at 1000 and 2000; the overdue tick runs at once
  // when the slow pass ends (2400, not 3000)...
  EXPECT_EQ(lpstat.pass_times(), (std::vector<std::chrono::milliseconds>{0ms, 2400ms}));
  // ...and the schedule keeps its whole periods: 3000 and 4000, not 3400.
  clock_.advance(400ms);
  ASSERT_TRUE(clock_.settle());
  EXPECT_EQ(lpstat.pass_times().size(), 2u);
  clock_.advance(200ms);
  ASSERT_TRUE(clock_.settle());
  clock_.advance(1000ms);
  ASSERT_TRUE(clock_.settle());
  EXPECT_EQ(lpstat.pass_times(),
            (std::vector<std::chrono::milliseconds>{0ms, 2400ms, 3000ms, 4000ms}));
}

TEST_F(PrinterWatchTest, ReadsTheSettingsOnTheSharedBlockingPool) {
  // While the pool's one thread is busy, no pass can read the settings.
  auto pool = runtime::make_blocking_pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  asio::post(*pool, [released] { released.wait(); });
  FakeLpstat lpstat;
  start(lpstat, 4s, pool);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(lpstat.pass_times().empty());
  release.set_value();
  EXPECT_EQ(settled_events().size(), 1u);
  EXPECT_EQ(lpstat.pass_times().size(), 1u);
  stop_tasks();
  pool->join();
}

}  // namespace
}  // namespace orvane::queue::testing
