/*
 * Builds the server's shared state over the fixture's store and checks what the build does with
 * jobs already stored there: those interrupted before they got a CUPS job are failed, queued ones
 * go to the print worker by age, the others stay as they are. A test usually inserts its rows
 * first, then builds, then reads back rows, queue entries or captured log lines. Work that the
 * build spawns shares one io_context with the test, so the cases about retries, the worker and
 * background tasks have to run that context themselves.
 */
#include "api/app_state.hpp"
#include "main/build_app_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "database/job_events.hpp"
#include "database/jobs.hpp"
#include "state_fixture.hpp"
#include "support/manual_clock.hpp"

namespace orvane::api::testing {
namespace {

// Compared byte for byte with what the recovery stores, so a new wording there must be repeated
// here. The first test also plants it as an existing history row.
constexpr std::string_view INTERRUPTED = "服务处理任务时中断；请确认打印机状态后重试";

// The setup code is arbitrary; a later test reads it back from the state to show that this very
// configuration was kept.
runtime::ServerConfig config_for(const std::filesystem::path& data_dir) {
  runtime::ServerConfig config;
  config.data_dir = data_dir;
  config.setup_code = "123456";
  return config;
}

class AppStateTest : public StoreFixture {
 protected:
  // With the default empty tasks there is no print worker, so the state keeps the queue receiver
  // itself. The pipeline services are the default ones; a test that needs its own clock has to
  // call build_app_state directly.
  Result<std::shared_ptr<AppState>> build(queue::BackgroundTasks tasks = {}) {
    return startup::build_app_state(io_.get_executor(), db_, data_dir_, config_for(*data_dir_),
                                    queue::default_pipeline_services(), std::move(tasks));
  }

  // No thread runs this. Coroutines spawned on it advance only inside a test's run_one_for or
  // run_for call, so the checks between those calls race with nothing.
  asio::io_context io_;
};

// The five jobs cover both sides of the rule: "converting", and "printing" without a CUPS id, are
// failed; "printing" with P-7 and "submitted" with P-8 are left to CUPS.
TEST_F(AppStateTest, JobsCaughtBeforeCupsAreFailedAtStartOthersKept) {
  const std::string converting = new_uuid_v4().to_string();
  const std::string printing_unsent = new_uuid_v4().to_string();
  const std::string printing_sent = new_uuid_v4().to_string();
  const std::string submitted = new_uuid_v4().to_string();
  const std::string already_noted = new_uuid_v4().to_string();
  const std::string earlier = "2024-01-01T00:00:00+00:00";
  insert_job(converting, "converting", std::nullopt, earlier);
  insert_job(printing_unsent, "printing", std::nullopt, earlier);
  insert_job(printing_sent, "printing", "P-7", earlier);
  insert_job(submitted, "submitted", "P-8", earlier);
  insert_job(already_noted, "converting", std::nullopt, earlier);
  // Its last history row already says what the recovery would write.
  exec(
      "INSERT INTO job_events (job_id, status, message, occurred_at) VALUES (?1, 'failed', ?2, ?3)",
      {already_noted, INTERRUPTED, earlier});

  // A fixed clock lets the written times be compared exactly. The value lies in May 2024, after
  // `earlier`, so a rewritten row cannot be taken for an untouched one.
  const Timestamp now{1714552200, 123456789};
  fix_clock(now);
  auto state = build();
  ASSERT_TRUE(state.ok()) << state.error().report();

  // io_ has not run at this point: on a store that takes writes, the recovery is complete when the
  // build returns.
  for (const auto& id : {converting, printing_unsent, already_noted}) {
    EXPECT_EQ(text("SELECT status FROM jobs WHERE id = ?1", {id}), "failed");
    EXPECT_EQ(text("SELECT status_message FROM jobs WHERE id = ?1", {id}), INTERRUPTED);
    EXPECT_EQ(text("SELECT updated_at FROM jobs WHERE id = ?1", {id}), format_store_time(now));
    // One row each, for two reasons: the first two jobs gain a row, while already_noted keeps the
    // one it had and gets no duplicate, although its job row is updated like the others.
    EXPECT_EQ(count("SELECT COUNT(*) FROM job_events WHERE job_id = ?1", {id}), 1) << id;
  }
  EXPECT_EQ(text("SELECT occurred_at FROM job_events WHERE job_id = ?1", {converting}),
            format_store_time(now));
  // An unchanged updated_at shows that these rows were not written at all, not merely written back
  // with the same status.
  for (const auto& id : {printing_sent, submitted}) {
    EXPECT_NE(text("SELECT status FROM jobs WHERE id = ?1", {id}), "failed");
    EXPECT_EQ(text("SELECT updated_at FROM jobs WHERE id = ?1", {id}), earlier);
    EXPECT_EQ(count("SELECT COUNT(*) FROM job_events WHERE job_id = ?1", {id}), 0);
  }

  const auto warned = lines_with("已将服务中断时未提交的打印任务标记为失败");
  // One line covers the whole recovery. Its count is 3, so already_noted is included even though
  // no history was added for it.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("WARN"), std::string::npos);
  EXPECT_NE(warned[0].find("orvane_vivo_server::api"), std::string::npos);
  EXPECT_NE(warned[0].find("recovered=3"), std::string::npos);
}

// A start on a store that refuses writes (a full disk): the server starts,
// and the interrupted job is failed once the store takes writes again.
TEST_F(AppStateTest, InterruptedJobsWaitForAStoreThatRefusesWritesAtStart) {
  const std::string converting = new_uuid_v4().to_string();
  insert_job(converting, "converting", std::nullopt, "2024-01-01T00:00:00+00:00");
  // SQLite then refuses writes on this connection but still answers reads, so the build can find
  // the interrupted job and only fails to update it.
  exec("PRAGMA query_only = ON");
  // Replaces the services' clock so that a minute of retrying is stepped through by hand instead
  // of waited out.
  orvane::testing::ManualClock clock;
  auto services = queue::default_pipeline_services();
  services.clock = clock.clock();
  auto state = startup::build_app_state(io_.get_executor(), db_, data_dir_, config_for(*data_dir_),
                                        services, {});
  ASSERT_TRUE(state.ok()) << state.error().report();

  // Runs the state's tasks until `done` holds (10 s at most).
  const auto run_until = [&](const std::function<bool()>& done) {
    // The limit uses the real clock, not the manual one, so a condition that never holds ends in a
    // failed check instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Returns after a millisecond even when no handler is ready, so `done` is asked again
      // regularly.
      io_.run_one_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  // Sixty simulated seconds of refused writes. Each step waits until the clock reports itself
  // settled, so time does not move on while the tasks still have work to do.
  for (int second = 0; second < 60; ++second) {
    ASSERT_TRUE(run_until([&] { return clock.settled(); }));
    clock.advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(text("SELECT status FROM jobs WHERE id = ?1", {converting}), "converting");
  EXPECT_TRUE(lines_with(startup::INTERRUPTED_JOBS_RECOVERED).empty());

  exec("PRAGMA query_only = OFF");
  // The condition itself moves the clock one second per poll, so the next attempt comes due
  // without knowing the retry interval. The recovery's log line is the signal that the rows below
  // can be read.
  EXPECT_TRUE(run_until([&] {
    clock.advance(std::chrono::seconds(1));
    return !lines_with(startup::INTERRUPTED_JOBS_RECOVERED).empty();
  }));
  EXPECT_EQ(text("SELECT status FROM jobs WHERE id = ?1", {converting}), "failed");
  EXPECT_EQ(text("SELECT status_message FROM jobs WHERE id = ?1", {converting}), INTERRUPTED);
  // The refusal lasted a simulated minute, yet it is reported once, not once per attempt.
  EXPECT_EQ(lines_with("数据库暂时无法保存打印任务状态").size(), 1u);
  (*state)->shutdown();
}

// The history count spans the whole table, so a row written for any job would be noticed.
TEST_F(AppStateTest, NothingInterruptedMeansNoWarningAndNoHistory) {
  insert_job(new_uuid_v4().to_string(), "completed", "P-1", "2024-01-01T00:00:00+00:00");
  auto state = build();
  ASSERT_TRUE(state.ok()) << state.error().report();
  EXPECT_TRUE(lines_with("已将服务中断时未提交的打印任务标记为失败").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_events"), 0);
}

// Rows go in as t3, t1, t2, so insertion order cannot pass for age order. The ready job is the
// oldest of all: if it were queued by mistake, it would arrive first.
TEST_F(AppStateTest, QueuedJobsReachTheWorkerOldestFirstAndReadyJobsWait) {
  const Uuid t1 = new_uuid_v4(), t2 = new_uuid_v4(), t3 = new_uuid_v4();
  insert_job(t3.to_string(), "queued", std::nullopt, "2024-01-03T00:00:00+00:00");
  insert_job(t1.to_string(), "queued", std::nullopt, "2024-01-01T00:00:00+00:00");
  insert_job(new_uuid_v4().to_string(), "ready", std::nullopt, "2023-12-31T00:00:00+00:00");
  insert_job(t2.to_string(), "queued", std::nullopt, "2024-01-02T00:00:00+00:00");

  // Shared with the worker, which may still be suspended in receive() when the test's locals are
  // gone.
  auto received = std::make_shared<std::vector<Uuid>>();
  queue::BackgroundTasks tasks;
  tasks.run_print_queue = [received](runtime::QueueContext context,
                                     runtime::PrintQueueReceiver receiver,
                                     queue::PipelineServices) -> asio::awaitable<void> {
    EXPECT_TRUE(context.libreoffice_lock);
    while (auto id = co_await receiver.receive()) received->push_back(*id);
  };
  auto state = build(std::move(tasks));
  ASSERT_TRUE(state.ok()) << state.error().report();
  // The receiver was moved to the worker, so none is left in the state for anyone else to read
  // from.
  EXPECT_FALSE((*state)->unclaimed_queue_receiver);

  // A job sent after start-up comes behind the waiting ones.
  const Uuid later = new_uuid_v4();
  // Sent before io_ has run once. The worker therefore finds all four ids waiting, and their order
  // shows that the build queued the stored jobs before it returned.
  ASSERT_TRUE(enqueue_print_job(**state, later).ok());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Stops at the fourth id; the worker's loop has no end of its own to wait for while the queue
  // stays open.
  while (received->size() < 4 && std::chrono::steady_clock::now() < deadline) {
    io_.run_one_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(*received, (std::vector<Uuid>{t1, t2, t3, later}));
}

// try_receive needs no running io_, so this reads the queue directly: first the job the build put
// there, then one enqueued afterwards through the same state.
TEST_F(AppStateTest, WithoutAWorkerTheQueueHoldsItsJobs) {
  const Uuid waiting = new_uuid_v4();
  insert_job(waiting.to_string(), "queued", std::nullopt, "2024-01-01T00:00:00+00:00");
  auto state = build();
  ASSERT_TRUE(state.ok()) << state.error().report();
  ASSERT_TRUE((*state)->unclaimed_queue_receiver);
  EXPECT_EQ((*state)->unclaimed_queue_receiver->try_receive(), waiting);
  const Uuid fresh = new_uuid_v4();
  EXPECT_TRUE(enqueue_print_job(**state, fresh).ok());
  EXPECT_EQ((*state)->unclaimed_queue_receiver->try_receive(), fresh);
}

// A malformed id is not skipped: the whole build reports an error.
TEST_F(AppStateTest, AQueuedIdThatIsNoUuidFailsTheBuild) {
  insert_job("not-a-uuid", "queued", std::nullopt, "2024-01-01T00:00:00+00:00");
  auto state = build();
  EXPECT_FALSE(state.ok());
}

TEST_F(AppStateTest, StateSharesOneStoreBusAndLockAcrossItsParts) {
  auto built = build();
  ASSERT_TRUE(built.ok()) << built.error().report();
  auto& state = **built;
  // Subscribed before the publish, so the event is already waiting when try_receive asks for it.
  auto receiver = state.event_bus.subscribe();
  events::publish_event(state.event_bus, events::KIND_DEVICE, Json{{"at", "x"}});
  EXPECT_TRUE(receiver.try_receive().has_value());
  EXPECT_EQ(*state.data_dir, *data_dir_);
  EXPECT_EQ(state.server_config->setup_code, "123456");
  EXPECT_EQ(state.updates->update_log, *data_dir_ / "logs/update.log");
  // Taking the lock has to succeed here, so this also shows that the build left the update state
  // unlocked.
  EXPECT_FALSE(state.updates->update_state->try_lock().value()->installing);
  state.shutdown();
}

// One task fails by itself and the other ends only when cancelled. Together they show that a
// failure is logged under the task's name and that stopping waits for a task to finish.
TEST_F(AppStateTest, BackgroundTasksAreOwnedLoggedByNameAndStoppedWithTheState) {
  std::vector<std::string> lines;
  log::set_capture(&lines);
  bool backfill_ended = false;
  queue::BackgroundTasks tasks;
  tasks.watch_printers = [](database::Database, events::EventBus, runtime::BlockingPool,
                            queue::PipelineServices) -> asio::awaitable<void> {
    throw std::runtime_error("lpstat vanished");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself instead of the awaited task.
    co_return;
  };
  // Runs until cancelled, then needs one more step to end.
  tasks.backfill_page_counts = [&](runtime::QueueContext,
                                   queue::PipelineServices) -> asio::awaitable<void> {
    // An hour is far beyond the ten seconds this test runs, so only cancellation can end this
    // wait.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // A cancelled coroutine throws at its next asynchronous wait. Resetting the state lets the 20
    // ms wait below run normally.
    co_await asio::this_coro::reset_cancellation_state();
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    backfill_ended = true;
  };
  auto built = build(std::move(tasks));
  ASSERT_TRUE(built.ok()) << built.error().report();
  auto state = *built;
  // Empty means stop_tasks() never returned, false that it returned before the backfill had ended,
  // true that it waited.
  std::optional<bool> ended_when_stopped;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        // Gives both tasks time to start, and the first to throw, before they are stopped.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
        co_await state->stop_tasks();
        ended_when_stopped = backfill_ended;
      },
      [](std::exception_ptr failure) {
        // Sends a failure of the stopping coroutine out of run_for and into the test.
        if (failure) std::rethrow_exception(failure);
      });
  // Ten seconds is an upper bound: run_for returns earlier once no work is left.
  io_.run_for(std::chrono::seconds(10));
  // The capture points at a local vector, so it is removed before that vector goes out of scope.
  log::set_capture(nullptr);
  state->shutdown();
  EXPECT_EQ(ended_when_stopped, true);
  EXPECT_EQ(state->tasks->size(), 0u);
  const auto failed = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("ERROR") != std::string::npos &&
           line.find(runtime::TASK_FAILED) != std::string::npos &&
           line.find("task=printer watch") != std::string::npos &&
           line.find("lpstat vanished") != std::string::npos;
  });
  EXPECT_EQ(failed, 1);
}

}  // namespace
}  // namespace orvane::api::testing
