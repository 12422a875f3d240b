// The tracker's rules with CUPS answers that a real scheduler gives only
// rarely (impression counts, a job that vanished from its list), scripted
// through the CUPS client seam over a real store.
#include <future>
#include <set>

#include "common/log.hpp"
#include "database/cups_tracking_store.hpp"
#include "database/status_door.hpp"
#include "queue/job_tracking.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "worker_fixture.hpp"

namespace orvane::queue::testing {
namespace {

using Kind = cups::CupsJobState::Kind;

cups::CupsJobStatus answer(Kind kind, std::optional<std::uint32_t> impressions = std::nullopt) {
  return {{kind, 0}, impressions};
}

// Gives the scripted answers in turn, then the last one again; may run a
// step of the test before a given poll.
class ScriptedClient : public cups::CupsClient {
 public:
  explicit ScriptedClient(std::vector<cups::CupsJobStatus> script) : script_(std::move(script)) {}
  Result<std::int32_t> submit_job(std::string_view, const fs::path&, std::string_view,
                                  const cups::PrintOptions&) override {
    return Error("not used");
  }
  Result<cups::CupsJobStatus> query_job_state(std::string_view, std::int32_t job_id) override {
    std::lock_guard lock(mutex_);
    queried_.insert(job_id);
    if (before_poll_ && polls_ == before_poll_->first) before_poll_->second();
    const auto& next = script_[std::min(polls_, script_.size() - 1)];
    ++polls_;
    return next;
  }
  Result<bool> printer_exists(std::string_view) override { return true; }
  void before_poll(std::size_t poll, std::function<void()> step) {
    before_poll_.emplace(poll, std::move(step));
  }
  std::set<std::int32_t> queried() {
    std::lock_guard lock(mutex_);
    return queried_;
  }
  std::size_t polls() {
    std::lock_guard lock(mutex_);
    return polls_;
  }

 private:
  std::mutex mutex_;
  std::vector<cups::CupsJobStatus> script_;
  std::size_t polls_ = 0;
  std::optional<std::pair<std::size_t, std::function<void()>>> before_poll_;
  std::set<std::int32_t> queried_;
};

class TrackingTest : public WorkerFixture {
 protected:
  Uuid submitted_job(const std::string& request_id, std::optional<int> total_pages,
                     const std::string& status = "submitted") {
    const Uuid id = add_job({});
    auto lock = database::blocking::lock_database(db_);
    EXPECT_TRUE(lock.ok());
    EXPECT_TRUE(lock->connection()
                    .execute("UPDATE jobs SET status = ?2, request_id = ?3, total_pages = ?4 "
                             "WHERE id = ?1",
                             {id.to_string(), status, request_id, total_pages})
                    .ok());
    return id;
  }

  // The scripted client, with the default poll interval on the test's clock.
  PipelineServices scripted(std::shared_ptr<ScriptedClient> client,
                            std::chrono::seconds deadline = std::chrono::seconds(1800)) {
    PipelineServices services = default_pipeline_services();
    services.cups = std::move(client);
    services.tracking.deadline = deadline;
    services.clock = clock_.clock();
    return services;
  }

  // Starts the tracking; the future gives how it ended.
  std::future<Status> start_tracking(const Uuid& id, const std::string& request_id,
                                     PipelineServices services) {
    auto ended = std::make_shared<std::promise<Status>>();
    auto status = ended->get_future();
    asio::co_spawn(io_, track_cups_job(ctx_, job(id), request_id, std::move(services)),
                   [ended](std::exception_ptr failure, Status result) {
                     if (failure) result = Error("tracking threw");
                     ended->set_value(std::move(result));
                   });
    return status;
  }

  // Waits for the tracking's end, moving the clock on by `step` whenever
  // the tracker waits for it.
  Status finish(std::future<Status>& status, std::chrono::steady_clock::duration step) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (status.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > limit) return Error("tracking did not end");
      if (clock_.settled()) clock_.advance(step);
    }
    return status.get();
  }

  // Runs the tracking to its end, moving the clock on by one poll interval
  // whenever the tracker waits for its next poll.
  Status track(const Uuid& id, const std::string& request_id, PipelineServices services) {
    const auto interval = services.tracking.poll_interval;
    auto status = start_tracking(id, request_id, std::move(services));
    return finish(status, interval);
  }

  orvane::testing::ManualClock clock_;
};

TEST_F(TrackingTest, PrintedPagesFollowImpressionsTotalsAndNeverGoDown) {
  struct Case {
    std::string name;
    std::optional<int> total;
    std::vector<cups::CupsJobStatus> script;
    std::optional<std::uint32_t> pages;
  };
  const std::vector<Case> cases = {
      {"impressions above the total", 5, {answer(Kind::completed, 7)}, 5},
      {"completed without impressions", 12, {answer(Kind::completed)}, 12},
      {"no count at all", std::nullopt, {answer(Kind::completed)}, std::nullopt},
      {"a lower count later",
       std::nullopt,
       {answer(Kind::processing, 3), answer(Kind::processing, 2), answer(Kind::completed)},
       3},
  };
  for (const auto& c : cases) {
    const Uuid id = submitted_job("Test_Printer-7", c.total);
    auto client = std::make_shared<ScriptedClient>(c.script);
    ASSERT_TRUE(track(id, "Test_Printer-7", scripted(client)).ok()) << c.name;
    const auto done = job(id);
    EXPECT_EQ(done.status, database::JobStatus::completed) << c.name;
    EXPECT_EQ(done.status_message, "系统报告打印完成") << c.name;
    EXPECT_EQ(done.completed_pages, c.pages) << c.name;
  }
}

TEST_F(TrackingTest, RepeatedAnswerWritesOnceAndEachStateMapsToItsStatus) {
  const Uuid id = submitted_job("Test_Printer-3", 2);
  auto client = std::make_shared<ScriptedClient>(std::vector{
      answer(Kind::pending), answer(Kind::pending), answer(Kind::held),
      answer(Kind::processing_stopped), answer(Kind::not_listed), answer(Kind::processing, 1),
      answer(Kind::processing, 1), answer(Kind::aborted, 1)});
  ASSERT_TRUE(track(id, "Test_Printer-3", scripted(client)).ok());
  EXPECT_EQ(history(id),
            (std::vector<std::string>{"submitted/等待打印机处理", "submitted/系统打印队列已暂停",
                                      "submitted/打印任务已停止，等待恢复",
                                      "printing/打印机正在打印", "failed/系统打印任务失败"}));
  const std::vector<std::string> expected{"submitted", "submitted", "submitted", "printing",
                                          "failed"};
  EXPECT_EQ(job_event_statuses_once(id, [&](const auto& seen) { return seen == expected; }),
            expected);
  EXPECT_EQ(job(id).completed_pages, 1u);
}

TEST_F(TrackingTest, JobCancelledMeanwhileIsLeftAloneAndTrackingEnds) {
  const Uuid id = submitted_job("Test_Printer-4", 1);
  auto client = std::make_shared<ScriptedClient>(
      std::vector{answer(Kind::processing, 0), answer(Kind::processing, 1)});
  // The user cancels after the first answer was written.
  client->before_poll(1, [&] {
    ASSERT_TRUE(database::blocking::status_door::write_job_status(
                    db_, database::StatusWriter::cancel_in_cups, id,
                    {.status = database::JobStatus::cancelled, .message = "已取消"})
                    .ok());
  });
  ASSERT_TRUE(track(id, "Test_Printer-4", scripted(client)).ok());
  const auto kept = job(id);
  EXPECT_EQ(kept.status, database::JobStatus::cancelled);
  EXPECT_EQ(kept.status_message, "已取消");
  const std::vector<std::string> printing{"printing"};
  EXPECT_EQ(job_event_statuses_once(id, [&](const auto& seen) { return seen == printing; }),
            printing);
}

TEST_F(TrackingTest, UnlistedOrMismatchedJobKeepsItsStatusUntilTheDeadline) {
  std::vector<std::string> lines;
  log::set_capture(&lines);
  const Uuid unlisted = submitted_job("Test_Printer-9", 1);
  auto client = std::make_shared<ScriptedClient>(std::vector{answer(Kind::not_listed)});
  const auto started = clock_.elapsed();
  ASSERT_TRUE(track(unlisted, "Test_Printer-9", scripted(client, std::chrono::seconds(60))).ok());
  // A poll every 2 s until the deadline, the first at once.
  EXPECT_EQ(client->polls(), 30u);
  EXPECT_EQ(clock_.elapsed() - started, std::chrono::seconds(60));
  EXPECT_EQ(job(unlisted).status, database::JobStatus::submitted);
  EXPECT_TRUE(history(unlisted).empty());

  const Uuid mismatched = submitted_job("Other_Printer-9", 1);
  client = std::make_shared<ScriptedClient>(std::vector{answer(Kind::completed)});
  ASSERT_TRUE(
      track(mismatched, "Other_Printer-9", scripted(client, std::chrono::seconds(20))).ok());
  log::set_capture(nullptr);
  EXPECT_EQ(job(mismatched).status, database::JobStatus::submitted);
  EXPECT_TRUE(client->queried().empty());
  const auto warned = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("无法读取 CUPS 打印任务状态") != std::string::npos &&
           line.find("打印任务与打印机不匹配") != std::string::npos;
  });
  EXPECT_GE(warned, 2);
}

TEST_F(TrackingTest, DeletedJobEndsTrackingWithAnError) {
  const Uuid id = submitted_job("Test_Printer-2", 1);
  auto client = std::make_shared<ScriptedClient>(std::vector{answer(Kind::pending)});
  client->before_poll(1, [&] {
    auto lock = database::blocking::lock_database(db_);
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(lock->connection()
                    .execute("DELETE FROM job_events WHERE job_id = ?1", {id.to_string()})
                    .ok());
    ASSERT_TRUE(
        lock->connection().execute("DELETE FROM jobs WHERE id = ?1", {id.to_string()}).ok());
  });
  const auto ended = track(id, "Test_Printer-2", scripted(client));
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message(), "找不到打印任务");
}

// CUPS finishes the job while the store refuses writes: the tracker keeps
// what it has to write, asks the store again and again without a word more,
// and stores it once the store takes writes, past its deadline too, unless
// the job moved on meanwhile.
TEST_F(TrackingTest, WhatCupsReportedIsStoredOnceTheStoreTakesWritesAgain) {
  struct Case {
    std::string name;
    std::chrono::seconds deadline;
    bool cancelled_when_back;
    database::JobStatus status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"completed meanwhile", std::chrono::seconds(1800), false, database::JobStatus::completed,
       "系统报告打印完成"},
      {"completed past the deadline", std::chrono::seconds(20), false,
       database::JobStatus::completed, "系统报告打印完成"},
      {"cancelled once the store is back", std::chrono::seconds(1800), true,
       database::JobStatus::cancelled, "已取消"},
  };
  for (const auto& c : cases) {
    orvane::testing::LogCapture log;
    const Uuid id = submitted_job("Test_Printer-5", 1);
    auto client = std::make_shared<ScriptedClient>(
        std::vector{answer(Kind::processing, 1), answer(Kind::completed, 1)});
    std::promise<void> refusing;
    client->before_poll(1, [&] {
      store_refuses_writes(true);
      refusing.set_value();
    });
    auto ended = start_tracking(id, "Test_Printer-5", scripted(client, c.deadline));
    ASSERT_TRUE(clock_.settle()) << c.name;  // the first answer is stored
    clock_.advance(std::chrono::seconds(2));
    ASSERT_EQ(refusing.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // Two minutes of the task clock with a store that refuses.
    // (Nothing waiting for the store means that nothing will ask it again.)
    for (int second = 0; second < 120; ++second) {
      if (!clock_.settle()) break;
      clock_.advance(std::chrono::seconds(1));
    }
    EXPECT_TRUE(clock_.settled()) << c.name;
    EXPECT_EQ(job(id).status, database::JobStatus::printing) << c.name;

    store_refuses_writes(false);
    if (c.cancelled_when_back) {
      ASSERT_TRUE(database::blocking::status_door::write_job_status(
                      db_, database::StatusWriter::cancel_in_cups, id,
                      {.status = database::JobStatus::cancelled, .message = "已取消"})
                      .ok());
    }
    const auto status = finish(ended, std::chrono::seconds(1));
    EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().message();
    const auto done = job(id);
    EXPECT_EQ(done.status, c.status) << c.name;
    EXPECT_EQ(done.status_message, c.message) << c.name;
    const std::string job_id = id.to_string();
    EXPECT_EQ(log.count({"数据库暂时无法保存打印任务状态", job_id}), 1u) << c.name;
    EXPECT_EQ(log.count({"数据库已恢复", job_id}), 1u) << c.name;
  }
}

TEST_F(TrackingTest, RecoveryFollowsEveryJobThatCupsHolds) {
  submitted_job("Test_Printer-11", 1);
  submitted_job("Test_Printer-12", 1);
  submitted_job("Test_Printer-13", 1, "printing");
  const Uuid without = add_job({.status = "printing"});
  auto held = database::blocking::list_jobs_held_by_cups(db_);
  ASSERT_TRUE(held.ok());
  ASSERT_EQ(held->size(), 3u);
  EXPECT_LE(held->at(0).created_at, held->at(2).created_at);

  auto client = std::make_shared<ScriptedClient>(std::vector{answer(Kind::completed)});
  tasks_.spawn(asio::make_strand(io_), "CUPS tracking recovery",
               recover_cups_tracking(ctx_, scripted(client)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (client->queried().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(client->queried(), (std::set<std::int32_t>{11, 12, 13}));
  EXPECT_EQ(job(without).status, database::JobStatus::printing);
}

}  // namespace
}  // namespace orvane::queue::testing
