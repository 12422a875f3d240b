// The writes of the job operations: inserting a job with its first history
// row, the display name, the requeue of a waiting job (a status change that
// starts the job over) and the deletion.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/time.hpp"
#include "database/job_writes.hpp"
#include "database/jobs.hpp"
#include "database/status_door.hpp"
#include "job_rows.hpp"
#include "store_test_util.hpp"

namespace orvane::database {
namespace {

using namespace orvane::database::blocking;

// Checks the job writes by storing a fully filled sample record, changing it and reading it back
// through find_job and raw queries. The history is compared as joined text, so one string shows
// status, message, page count and time together. Where a write is refused or fails, the tests also
// check that neither the job nor its history moved. The fixture opens the database in its
// temporary directory, so the directory member has to come first.
class JobWritesTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  OpenedDatabase store_ = testing::open_or_fail(tmp_.path());
  const Database& db() { return store_.db; }

  // Gives one string per history row, in order of insertion. In SQL a NULL operand turns the whole
  // joined string into NULL, so a missing page count is written as "-".
  std::vector<std::string> history(const Uuid& id) {
    return testing::query_column(db(),
                                 "SELECT status || '|' || message || '|' || "
                                 "ifnull(completed_pages, '-') || '|' || occurred_at FROM "
                                 "job_events WHERE job_id = ?1 ORDER BY id",
                                 {id.to_string()});
  }

  // Each call makes new ids, so two samples can be stored side by side. request_id and
  // completed_pages stay unset, and the tests rely on that.
  static JobRecord sample() {
    JobRecord job;
    job.id = new_uuid_v4();
    job.original_name = "年度 报告.docx";
    job.source_path = "/data/inbox/1-x-年度 报告.docx";
    job.prepared_path = "/data/prepared/upload-1.pdf";
    job.mime_type = "application/msword";
    // Larger than 4294967295, so a size cut to 32 bits anywhere on the way would come back
    // different.
    job.size = 5'000'000'000ULL;
    job.printer = "Test_Printer";
    job.media = "A4";
    job.sides = "two-sided-short-edge";
    job.fit_to_page = true;
    job.color = false;
    job.copies = 3;
    job.page_count = 7;
    job.total_pages = 21;
    job.submitted_by_kind = "device";
    job.submitted_by_id = new_uuid_v4();
    job.submitted_by_name = "客厅的平板";
    job.reprint_of_job_id = new_uuid_v4();
    job.status = JobStatus::queued;
    job.status_message = "等待处理";
    // The milliseconds show whether fractions of a second survive the store.
    job.created_at = *parse_rfc3339("2024-05-01T08:30:00.120Z");
    job.updated_at = job.created_at;
    job.display_name = "显示名";
    return job;
  }
};

TEST_F(JobWritesTest, InsertStoresEveryColumnAndTheFirstHistoryRow) {
  const JobRecord job = sample();
  ASSERT_TRUE(insert_jobs(db(), job));
  auto stored = find_job(db(), job.id);
  ASSERT_TRUE(stored && *stored);
  // The first star opens the result and the second the optional; both were checked just above.
  const JobRecord& back = **stored;
  EXPECT_EQ(back.original_name, job.original_name);
  EXPECT_EQ(back.source_path, job.source_path);
  EXPECT_EQ(back.prepared_path, job.prepared_path);
  EXPECT_EQ(back.mime_type, job.mime_type);
  EXPECT_EQ(back.size, job.size);
  EXPECT_EQ(back.sides, job.sides);
  EXPECT_TRUE(back.fit_to_page);
  EXPECT_FALSE(back.color);
  EXPECT_EQ(back.copies, 3);
  EXPECT_EQ(back.page_count, 7u);
  EXPECT_EQ(back.total_pages, 21u);
  EXPECT_EQ(back.completed_pages, std::nullopt);
  EXPECT_EQ(back.submitted_by_kind, "device");
  EXPECT_EQ(back.submitted_by_id, job.submitted_by_id);
  EXPECT_EQ(back.submitted_by_name, "客厅的平板");
  EXPECT_EQ(back.reprint_of_job_id, job.reprint_of_job_id);
  EXPECT_EQ(back.status, JobStatus::queued);
  EXPECT_EQ(back.request_id, std::nullopt);
  EXPECT_EQ(back.created_at, job.created_at);
  EXPECT_EQ(back.display_name, "显示名");
  // The history row carries the job's own time, with its .120, and not the clock at the moment of
  // the insert.
  EXPECT_EQ(history(job.id),
            std::vector<std::string>{"queued|等待处理|-|2024-05-01T08:30:00.120+00:00"});
}

TEST_F(JobWritesTest, AJobWithoutSubmitterStoresNullsAndAFailedHistoryInsertStoresNothing) {
  JobRecord job = sample();
  // Just the kind is removed; the sample's submitter id and name are still set, yet all three
  // columns must be stored as NULL.
  job.submitted_by_kind.reset();
  ASSERT_TRUE(insert_jobs(db(), job));
  EXPECT_EQ(
      testing::query_one(db(),
                         "SELECT ifnull(submitted_by_kind, 'NULL') || ifnull(submitted_by_id, "
                         "'NULL') || ifnull(submitted_by_name, 'NULL') FROM jobs"),
      "NULLNULLNULL");

  // Makes the history insert fail, to show that the job row and its first history row are stored
  // together or not at all.
  testing::exec_sql(db(),
                    "CREATE TRIGGER no_events BEFORE INSERT ON job_events BEGIN SELECT "
                    "RAISE(ABORT, 'no history'); END;");
  // A new sample has a new id, so the trigger and not a duplicate key is what refuses it.
  const JobRecord refused = sample();
  auto inserted = insert_jobs(db(), refused);
  ASSERT_FALSE(inserted);
  EXPECT_NE(inserted.error().message().find("no history"), std::string::npos);
  // The one row is the job stored before the trigger existed; the refused one left nothing behind.
  EXPECT_EQ(testing::query_one(db(), "SELECT count(*) FROM jobs"), "1");
}

TEST_F(JobWritesTest, RequeueMovesOnlyAJobThatIsStillReady) {
  JobRecord job = sample();
  // Ready is the state a requeue expects. The request id and page count are filled in so that
  // clearing them can be seen.
  job.status = JobStatus::ready;
  job.status_message = "等待确认打印";
  job.request_id = "Test_Printer-4";
  job.completed_pages = 2;
  ASSERT_TRUE(insert_jobs(db(), job));
  const Timestamp now = *parse_rfc3339("2024-05-02T00:00:00Z");
  // The change of the retry operation.
  const JobStatusChange requeue{
      .status = JobStatus::queued, .message = REQUEUED_MESSAGE, .at = now, .restart = true};
  const auto update = [&](const Uuid& id) {
    return status_door::write_job_status(db(), StatusWriter::requeue, id, requeue);
  };

  auto moved = update(job.id);
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->status, JobStatus::queued);
  EXPECT_EQ((*moved)->status_message, "等待处理");
  EXPECT_EQ((*moved)->request_id, std::nullopt);
  EXPECT_EQ((*moved)->completed_pages, std::nullopt);
  EXPECT_EQ((*moved)->updated_at, now);
  // One row from the insert and one from the requeue.
  EXPECT_EQ(history(job.id).size(), 2u);
  // The "-" shows that the new row was written with the page count already cleared, and its time
  // is the one given in the change.
  EXPECT_EQ(history(job.id).back(), "queued|等待处理|-|2024-05-02T00:00:00+00:00");

  // Queued now: a second requeue changes nothing.
  auto again = update(job.id);
  // A job in the wrong state is no error: the call succeeds and returns an empty optional. An
  // unknown id, tried below, looks the same to the caller.
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(history(job.id).size(), 2u);
  auto missing = update(new_uuid_v4());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(JobWritesTest, DisplayNameAndDeletion) {
  const JobRecord job = sample();
  ASSERT_TRUE(insert_jobs(db(), job));
  const Timestamp now = *parse_rfc3339("2024-06-01T00:00:00Z");
  // An absent name clears the stored one. The returned bool tells whether the job was there, so
  // the unknown id below gives false and not an error.
  ASSERT_EQ(set_job_display_name(db(), job.id, std::nullopt, now).value(), true);
  auto cleared = find_job(db(), job.id);
  EXPECT_EQ((*cleared)->display_name, std::nullopt);
  // A new display name counts as an update and moves updated_at to the given time.
  EXPECT_EQ((*cleared)->updated_at, now);
  EXPECT_EQ(set_job_display_name(db(), new_uuid_v4(), "x", now).value(), false);

  ASSERT_TRUE(delete_job_row(db(), job.id));
  EXPECT_FALSE(*find_job(db(), job.id));
  // The insert wrote a history row, so an empty list means the deletion took it along.
  EXPECT_TRUE(history(job.id).empty());
  // Deleting a job that is already gone succeeds, so a caller can repeat the deletion.
  EXPECT_TRUE(delete_job_row(db(), job.id));
}

}  // namespace
}  // namespace orvane::database
