// Storing page counts on jobs, against a real store.
#include "queue/page_count_backfill.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "integration/database/job_rows.hpp"
#include "process/command_runner.hpp"
#include "support/own_programs.hpp"
#include "support/run_sync.hpp"
#include "unit/queue/pdf_maker.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;
using database::testing::insert_job;
using database::testing::job_id;
using database::testing::query_one;

class PageCountStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    opened_ = database::testing::open_or_fail(dir_.path() / "data");
    ctx_.libreoffice_path = "/usr/bin/soffice";
    ctx_.db = opened_.db;
    ctx_.data_dir = opened_.data_dir;
    ctx_.libreoffice_lock = std::make_shared<runtime::AsyncMutex>();
    ctx_.blocking_pool = runtime::make_blocking_pool(2);
    log::set_capture(&log_lines_);
  }
  void TearDown() override {
    log::set_capture(nullptr);
    ctx_.blocking_pool->join();
  }

  fs::path pdf(const std::string& name, std::size_t pages) {
    const auto path = dir_.path() / name;
    orvane::testing::make_pdf(path, pages);
    return path;
  }

  std::string column(const std::string& id, const std::string& name) {
    return query_one(ctx_.db, "SELECT " + name + " FROM jobs WHERE id = ?1", {id});
  }

  void record(const std::string& id, const fs::path& path, std::uint8_t copies) {
    orvane::testing::run_sync(record_page_count(ctx_, examiner(), *parse_uuid(id), path, copies));
  }

  // The real examination program, as the server runs it.
  PdfExaminer examiner() const {
    return PdfExaminer{orvane::testing::pdf_examine_program(), process::default_command_runner(),
                       ctx_.blocking_pool, ctx_.data_dir};
  }

  // The job ids of the "job" events published so far, in order.
  std::vector<std::string> published_jobs(events::EventReceiver& receiver) {
    std::vector<std::string> ids;
    while (auto got = receiver.try_receive()) {
      if (auto* event = std::get_if<events::ServerEvent>(&*got)) {
        EXPECT_EQ(event->name, "job");
        const auto at = event->data->find("\"id\":\"");
        if (at != std::string::npos) ids.push_back(event->data->substr(at + 6, 36));
      }
    }
    return ids;
  }

  bool logged(std::string_view text) const {
    for (const auto& line : log_lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  database::testing::TempDir dir_;
  database::OpenedDatabase opened_;
  runtime::QueueContext ctx_;
  std::vector<std::string> log_lines_;
};

TEST_F(PageCountStoreTest, StoresCountAndTotalAndPublishesTheJob) {
  auto receiver = ctx_.event_bus.subscribe();
  const auto twelve = pdf("twelve.pdf", 12);
  insert_job(ctx_.db, job_id(1),
             {{"copies", "3"}, {"status", "'printing'"}, {"completed_pages", "4"}});
  insert_job(ctx_.db, job_id(2), {{"copies", "3"}, {"status", "'completed'"}});
  insert_job(ctx_.db, job_id(3),
             {{"copies", "3"}, {"status", "'completed'"}, {"completed_pages", "5"}});
  for (int n : {1, 2, 3}) record(job_id(n), twelve, 3);

  for (int n : {1, 2, 3}) {
    EXPECT_EQ(column(job_id(n), "page_count"), "12");
    EXPECT_EQ(column(job_id(n), "total_pages"), "36");
    EXPECT_NE(column(job_id(n), "updated_at"), "2024-05-01T08:00:00+00:00");
  }
  EXPECT_EQ(column(job_id(1), "completed_pages"), "4");   // not completed: kept
  EXPECT_EQ(column(job_id(2), "completed_pages"), "36");  // completed without a count
  EXPECT_EQ(column(job_id(3), "completed_pages"), "5");   // completed with a count: kept
  EXPECT_EQ(query_one(ctx_.db, "SELECT count(*) FROM job_events"), "0");
  EXPECT_EQ(published_jobs(receiver), (std::vector<std::string>{job_id(1), job_id(2), job_id(3)}));
  EXPECT_TRUE(log_lines_.empty());
}

TEST_F(PageCountStoreTest, FailuresAreLoggedAndChangeNothing) {
  auto receiver = ctx_.event_bus.subscribe();
  insert_job(ctx_.db, job_id(1));
  record(job_id(1), dir_.path() / "missing.pdf", 1);
  EXPECT_EQ(column(job_id(1), "page_count"), "NULL");
  EXPECT_TRUE(logged("无法读取最终 PDF 页数"));
  EXPECT_TRUE(logged(job_id(1)));

  // A job that is gone: no log line, no event.
  log_lines_.clear();
  record(job_id(9), pdf("one.pdf", 1), 1);
  EXPECT_TRUE(log_lines_.empty());
  EXPECT_TRUE(published_jobs(receiver).empty());
}

TEST_F(PageCountStoreTest, BackfillCountsMissingJobsOldestFirst) {
  auto receiver = ctx_.event_bus.subscribe();
  const auto one = pdf("one.pdf", 1);
  const auto two = pdf("two.pdf", 2);
  auto at = [](int minute) { return "'2024-05-01T08:0" + std::to_string(minute) + ":00+00:00'"; };
  auto path = [](const fs::path& p) { return "'" + p.string() + "'"; };
  insert_job(ctx_.db, job_id(1), {{"prepared_path", path(two)}, {"created_at", at(3)}});
  insert_job(ctx_.db, job_id(2),
             {{"prepared_path", path(one)}, {"created_at", at(1)}, {"copies", "2"}});
  insert_job(ctx_.db, job_id(3),
             {{"prepared_path", path(dir_.path() / "gone.pdf")}, {"created_at", at(2)}});
  insert_job(ctx_.db, job_id(4),
             {{"prepared_path", path(one)},
              {"created_at", at(4)},
              {"page_count", "7"},
              {"total_pages", "7"}});
  insert_job(ctx_.db, job_id(5), {{"created_at", at(0)}, {"status", "'failed'"}});

  orvane::testing::run_sync(backfill_page_counts(ctx_, examiner()));

  EXPECT_EQ(published_jobs(receiver), (std::vector<std::string>{job_id(2), job_id(1)}));
  EXPECT_EQ(column(job_id(2), "total_pages"), "2");
  EXPECT_EQ(column(job_id(1), "page_count"), "2");
  EXPECT_EQ(column(job_id(3), "page_count"), "NULL");
  EXPECT_TRUE(logged("无法读取最终 PDF 页数"));
  EXPECT_EQ(column(job_id(4), "page_count"), "7");
  EXPECT_EQ(column(job_id(5), "page_count"), "NULL");
}

}  // namespace
}  // namespace orvane::queue
