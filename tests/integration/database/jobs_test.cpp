// The job store: read rules, status changes, history and paging.
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "common/time.hpp"
#include "database/job_events.hpp"
#include "database/jobs.hpp"
#include "database/status_door.hpp"
#include "job_rows.hpp"
#include "store_test_util.hpp"

namespace orvane::database {
namespace {

using testing::insert_job;
using testing::job_id;

// Tests the job store from both sides: raw rows go in and are read through the store, and status
// changes go in through the status door and are checked in the job, its history and the raw
// tables. A status change names its writer, which decides whether the job's present state allows
// it; the outcome is an error, an empty result for a job left alone, or the changed record. Rows
// inserted raw have no history, so every history row seen here comes from a store call. This
// helper dereferences without a check and needs a well-formed id.
Uuid uuid(const std::string& text) { return *parse_uuid(text); }

class JobStoreTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  OpenedDatabase store_ = testing::open_or_fail(tmp_.path());
  const Database& db() { return store_.db; }

  // Leaves out the time, because many writes here use the clock and their times cannot be known
  // beforehand.
  std::vector<std::string> history(const std::string& id) {
    return testing::query_column(
        db(),
        "SELECT status || '|' || message || '|' || ifnull(completed_pages, '-') FROM "
        "job_events WHERE job_id = ?1 ORDER BY id",
        {id});
  }
};

TEST_F(JobStoreTest, ReadRulesMapStoredValues) {
  // The check is a plain function pointer, so its lambdas cannot capture anything and see just the
  // record.
  struct Case {
    std::map<std::string, std::string> row;
    void (*check)(const JobRecord&);
  };
  // Numbers out of range are mended and do not fail the read. A negative size becomes 0, and
  // copies are held between 1 and 20, so -3 gives 1 and 99 gives 20. A page count outside 0 to
  // 4294967295 becomes absent: 4294967296 is one too many for 32 bits and would wrap to 0 if it
  // were merely cast.
  const std::vector<Case> cases = {
      {{{"size", "-5"}}, [](const JobRecord& j) { EXPECT_EQ(j.size, 0u); }},
      {{{"copies", "0"}}, [](const JobRecord& j) { EXPECT_EQ(j.copies, 1); }},
      {{{"copies", "-3"}}, [](const JobRecord& j) { EXPECT_EQ(j.copies, 1); }},
      {{{"copies", "20"}}, [](const JobRecord& j) { EXPECT_EQ(j.copies, 20); }},
      {{{"copies", "99"}}, [](const JobRecord& j) { EXPECT_EQ(j.copies, 20); }},
      {{{"page_count", "-1"}}, [](const JobRecord& j) { EXPECT_FALSE(j.page_count); }},
      {{{"page_count", "4294967296"}}, [](const JobRecord& j) { EXPECT_FALSE(j.page_count); }},
      {{{"page_count", "4294967295"}},
       [](const JobRecord& j) { EXPECT_EQ(j.page_count, 4294967295u); }},
      {{{"completed_pages", "0"}}, [](const JobRecord& j) { EXPECT_EQ(j.completed_pages, 0u); }},
      {{{"fit_to_page", "7"}, {"color", "0"}},
       [](const JobRecord& j) { EXPECT_TRUE(j.fit_to_page && !j.color); }},
      {{{"submitted_by_name", "NULL"}},
       [](const JobRecord& j) { EXPECT_EQ(j.submitted_by_name, "来源未知"); }},
      {{{"submitted_by_id", "'0F8FAD5B-D9CB-469F-A165-70867728950E'"}},
       [](const JobRecord& j) {
         // Upper-case ids are accepted and come back in lower case.
         EXPECT_EQ(j.submitted_by_id->to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
       }},
      {{{"created_at", "'2024-05-01 08:00:00+08:00'"}},
       [](const JobRecord& j) {
         // A space in place of the T is accepted, and the offset is taken off: 08:00 at +08:00 is
         // 00:00 UTC.
         EXPECT_EQ(format_store_time(j.created_at), "2024-05-01T00:00:00+00:00");
       }},
      {{{"prepared_path", "'/data/prepared/x/print-ready.pdf'"}, {"display_name", "'新名字'"}},
       [](const JobRecord& j) {
         EXPECT_EQ(j.prepared_path, std::filesystem::path("/data/prepared/x/print-ready.pdf"));
         EXPECT_EQ(j.display_name, "新名字");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case gets its own id, since the rows of earlier cases stay in the table.
    const auto id = job_id(++n);
    insert_job(db(), id, c.row);
    auto job = blocking::find_job(db(), uuid(id));
    ASSERT_TRUE(job) << job.error().message();
    ASSERT_TRUE(*job);
    c.check(**job);
  }
}

TEST_F(JobStoreTest, RowBreakingARuleFailsTheWholeQuery) {
  // These values cannot be mended and must fail the read. They cover the wrong SQL type, such as a
  // blob in a text column or 1.5 for a flag, as well as text that is not UTF-8, a status in the
  // wrong letter case and a month 13.
  const std::vector<std::map<std::string, std::string>> broken = {
      {{"submitted_by_id", "'not-a-uuid'"}},
      {{"reprint_of_job_id", "'xyz'"}},
      {{"printer", "x'41'"}},
      {{"status_message", "x'ff00'"}},
      {{"status", "'QUEUED'"}},
      {{"original_name", "CAST(x'c328' AS TEXT)"}},
      {{"size", "'ten'"}},
      {{"fit_to_page", "1.5"}},
      {{"created_at", "'yesterday'"}},
      {{"updated_at", "'2024-13-01T00:00:00+00:00'"}},
  };
  for (std::size_t i = 0; i < broken.size(); ++i) {
    // Leaves exactly one sound and one broken row for each case.
    testing::exec_sql(db(), "DELETE FROM jobs");
    insert_job(db(), job_id(1));
    insert_job(db(), job_id(2), broken[i]);
    // Each map holds a single column, and the error message must name it so that the bad value can
    // be found.
    const auto column = broken[i].begin()->first;
    auto found = blocking::find_job(db(), uuid(job_id(2)));
    EXPECT_FALSE(found) << column;
    if (!found) {
      EXPECT_NE(found.error().message().find(column), std::string::npos) << found.error().message();
    }
    // Reading the sound job by id still works, so the broken row harms just the queries that touch
    // it.
    EXPECT_TRUE(blocking::find_job(db(), uuid(job_id(1)))) << column;
    // The list fails as a whole; it does not leave out the broken row and return the sound one.
    EXPECT_FALSE(blocking::list_job_records(db(), 50, std::nullopt, std::nullopt)) << column;
  }
}

TEST_F(JobStoreTest, FindJobGivesNoneForUnknownId) {
  // No job was inserted, so the result is a success with nothing in it.
  auto job = blocking::find_job(db(), uuid(job_id(404)));
  ASSERT_TRUE(job);
  EXPECT_FALSE(*job);
}

// Shortens the calls below and takes the id as text, which must be a valid UUID.
Result<std::optional<JobRecord>> write(const Database& db, StatusWriter writer,
                                       const std::string& id, const JobStatusChange& change) {
  return blocking::status_door::write_job_status(db, writer, uuid(id), change);
}

TEST_F(JobStoreTest, StatusWriteAddsHistoryOnlyForNewStatusOrMessage) {
  const auto id = job_id(1);
  insert_job(db(), id, {{"status", "'converting'"}, {"request_id", "'Office_Laser-3'"}});
  // Keeps the status of the row but brings another message than the default one, which is enough
  // for a history row.
  const JobStatusChange sending{.status = JobStatus::converting,
                                .message = "正在发送到系统打印队列"};
  auto missing = write(db(), StatusWriter::worker_step, job_id(2), sending);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A write to an unknown job must not leave a history row without a job.
  EXPECT_TRUE(history(job_id(2)).empty());

  auto first = write(db(), StatusWriter::worker_step, id, sending);
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().message());
  EXPECT_EQ((*first)->status, JobStatus::converting);
  EXPECT_EQ((*first)->request_id, "Office_Laser-3");  // absent keeps the stored value

  auto second = write(db(), StatusWriter::worker_step, id, sending);
  ASSERT_TRUE(second && *second);
  // Repeating the same change still moves updated_at. Two quick writes may get the same clock
  // value, hence "not earlier" here; the next line compares with the row's fixed creation time in
  // 2024, which the clock has long passed.
  EXPECT_GE((*second)->updated_at, (*first)->updated_at);
  EXPECT_NE((*second)->updated_at, (*first)->created_at);

  // Unlike the writes before, this one carries a request id and a path, and both replace what is
  // stored.
  auto third = write(db(), StatusWriter::worker_step, id,
                     {.status = JobStatus::submitted,
                      .message = "已进入系统打印队列",
                      .request_id = "Office_Laser-9",
                      .prepared_path = std::filesystem::path("/data/prepared/p.pdf")});
  ASSERT_TRUE(third && *third);
  EXPECT_EQ((*third)->request_id, "Office_Laser-9");
  EXPECT_EQ((*third)->prepared_path, std::filesystem::path("/data/prepared/p.pdf"));

  // Same status, new message: a new row. Same both, new page count: none.
  ASSERT_TRUE(write(db(), StatusWriter::cups_tracking, id,
                    {.status = JobStatus::submitted, .message = "仍在队列"}));
  {
    // record_job_event works on a connection the caller has locked. The block lets go of the lock
    // before history() queries the database again.
    auto lock = blocking::lock_database(db());
    ASSERT_TRUE(lock);
    // The call succeeds without adding a row: status and message equal those of the latest row,
    // and the page count of 5 does not count as news.
    ASSERT_TRUE(blocking::record_job_event(**lock, uuid(id), JobStatus::submitted, "仍在队列", 5,
                                           now_utc()));
  }
  // Four successful writes and one direct call leave three rows: the repeated write and the direct
  // call added none.
  EXPECT_EQ(history(id),
            (std::vector<std::string>{"converting|正在发送到系统打印队列|-",
                                      "submitted|已进入系统打印队列|-", "submitted|仍在队列|-"}));
}

// A step that need not wait for the disk stores what it carries like any
// other, and the store waits for the disk again afterwards, whether the
// change was written or refused.
TEST_F(JobStoreTest, AChangeThatNeedNotWaitForTheDiskLeavesTheStoreWaitingAgain) {
  const auto id = job_id(1);
  insert_job(db(), id, {{"status", "'converting'"}});
  const JobStatusChange counted{.status = JobStatus::converting,
                                .message = "正在发送到系统打印队列",
                                .page_count = 3,
                                .total_pages = 6,
                                .durable = false};
  // The job is converting, which this writer expects, so the write goes through and the counts
  // come back in the record.
  auto job = write(db(), StatusWriter::worker_step, id, counted);
  ASSERT_TRUE(job && *job) << (job ? "" : job.error().message());
  EXPECT_EQ((*job)->page_count, 3u);
  EXPECT_EQ((*job)->total_pages, 6u);
  // In SQLite 2 stands for FULL. The setting belongs to the connection and would otherwise weaken
  // the later writes as well.
  EXPECT_EQ(testing::query_one(db(), "PRAGMA synchronous"), "2");

  // The job is still converting, while worker_take expects a waiting one. This takes the path
  // where nothing is written, which has to restore the setting too.
  auto refused = write(db(), StatusWriter::worker_take, id, counted);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(testing::query_one(db(), "PRAGMA synchronous"), "2");
}

TEST_F(JobStoreTest, InvalidUtf8PreparedPathIsStoredWithReplacementCharacters) {
  const auto id = job_id(1);
  insert_job(db(), id, {{"status", "'converting'"}});
  auto job =
      write(db(), StatusWriter::worker_step, id,
            {.status = JobStatus::converting,
             .message = "x",
             .prepared_path = std::filesystem::path(std::string("/data/prepared/a\xff.pdf"))});
  ASSERT_TRUE(job && *job);
  // The byte ff cannot occur in UTF-8 and is stored as U+FFFD, the bytes EF BF BD, so the column
  // holds valid text. The stored path therefore no longer equals the one passed in.
  EXPECT_EQ((*job)->prepared_path, std::filesystem::path("/data/prepared/a\xEF\xBF\xBD.pdf"));
}

// Each writer changes only the jobs it expects; the others stay as they are,
// without a history row: a cancel is never undone, a job CUPS holds is not
// taken by the worker, a waiting one not by the tracking.
TEST_F(JobStoreTest, EachWriterChangesOnlyTheJobsItExpects) {
  // One flag serves as the expected answer for the write, for writer_expects and for the history.
  struct Case {
    const char* name;
    StatusWriter writer;
    std::map<std::string, std::string> row;
    bool changes;
  };
  // Status and request id decide together: cancel_before_cups takes a printing job without a
  // request id but leaves a submitted one that has it.
  const std::vector<Case> cases = {
      {"worker takes a waiting job", StatusWriter::worker_take, {{"status", "'queued'"}}, true},
      {"worker leaves a cancelled job",
       StatusWriter::worker_take,
       {{"status", "'cancelled'"}},
       false},
      {"worker step leaves a cancelled job",
       StatusWriter::worker_step,
       {{"status", "'cancelled'"}},
       false},
      {"worker failure leaves a cancelled job",
       StatusWriter::worker_failure,
       {{"status", "'cancelled'"}},
       false},
      {"worker failure leaves a job CUPS holds",
       StatusWriter::worker_failure,
       {{"status", "'submitted'"}, {"request_id", "'P-1'"}},
       false},
      {"tracking follows a printing job",
       StatusWriter::cups_tracking,
       {{"status", "'printing'"}, {"request_id", "'P-1'"}},
       true},
      {"tracking leaves a cancelled job",
       StatusWriter::cups_tracking,
       {{"status", "'cancelled'"}, {"request_id", "'P-1'"}},
       false},
      {"cancel before CUPS leaves a job that got a request id",
       StatusWriter::cancel_before_cups,
       {{"status", "'submitted'"}, {"request_id", "'P-1'"}},
       false},
      {"cancel before CUPS takes an older printing row without one",
       StatusWriter::cancel_before_cups,
       {{"status", "'printing'"}},
       true},
      {"cancel before CUPS leaves a finished job",
       StatusWriter::cancel_before_cups,
       {{"status", "'completed'"}},
       false},
      {"requeue moves a waiting job", StatusWriter::requeue, {{"status", "'ready'"}}, true},
      {"requeue leaves a queued job", StatusWriter::requeue, {{"status", "'queued'"}}, false},
      {"start-up fails a converting job",
       StatusWriter::interrupted_at_start,
       {{"status", "'converting'"}},
       true},
      {"start-up leaves a printing job CUPS holds",
       StatusWriter::interrupted_at_start,
       {{"status", "'printing'"}, {"request_id", "'P-1'"}},
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto id = job_id(++n);
    insert_job(db(), id, c.row);
    // Keeps the state before the write, needed to ask writer_expects and to compare a job that was
    // left alone.
    auto before = blocking::find_job(db(), uuid(id));
    ASSERT_TRUE(before && *before) << c.name;
    // No case starts as failed, so the new status shows beyond doubt whether the write happened.
    auto written = write(db(), c.writer, id, {.status = JobStatus::failed, .message = "changed"});
    ASSERT_TRUE(written) << c.name << ": " << written.error().message();
    EXPECT_EQ(written->has_value(), c.changes) << c.name;
    // The rule exists as a plain function and as the condition of the write. Both must give the
    // same answer; whoever changes one has to change the other.
    EXPECT_EQ(
        database::writer_expects(c.writer, (*before)->status, (*before)->request_id.has_value()),
        c.changes)
        << c.name;
    auto after = blocking::find_job(db(), uuid(id));
    ASSERT_TRUE(after && *after) << c.name;
    EXPECT_EQ((*after)->status, c.changes ? JobStatus::failed : (*before)->status) << c.name;
    // Raw inserts leave no history, so the count is 1 after a change and 0 after a refusal.
    EXPECT_EQ(history(id).size(), c.changes ? 1u : 0u) << c.name;
  }
}

TEST_F(JobStoreTest, AFailingWriteLeavesTheJobAsItWas) {
  const auto id = job_id(1);
  insert_job(db(), id, {{"status", "'queued'"}});
  // The write to the history now fails, although the job is in the state that worker_take expects.
  testing::exec_sql(db(),
                    "CREATE TRIGGER no_events BEFORE INSERT ON job_events BEGIN SELECT "
                    "RAISE(ABORT, 'no history'); END;");
  auto refused = write(db(), StatusWriter::worker_take, id,
                       {.status = JobStatus::converting, .message = "正在准备打印文件"});
  // An error this time, not the empty result of a job in the wrong state.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("no history"), std::string::npos);
  auto job = blocking::find_job(db(), uuid(id));
  ASSERT_TRUE(job && *job);
  // Had the status change been kept without its history row, the job would read converting here.
  EXPECT_EQ((*job)->status, JobStatus::queued);
}

TEST_F(JobStoreTest, CompletedPagesOnlyRiseAndTheHistoryRowCarriesThem) {
  const auto id = job_id(1);
  insert_job(db(), id, {{"status", "'submitted'"}});
  // The message is the same each time, so a history row can come just from a new status.
  auto update = [&](JobStatus status, std::optional<std::uint32_t> pages) {
    return write(db(), StatusWriter::cups_tracking, id,
                 {.status = status, .message = "m", .completed_pages = pages});
  };
  // Pairs of the reported and the stored count, applied in turn to one job. After 3, a report of 1
  // or of nothing leaves 3 in place, and 5 raises it.
  const std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> cases[] = {
      {std::nullopt, std::nullopt}, {3, 3}, {1, 3}, {std::nullopt, 3}, {5, 5}};
  for (const auto& [pages, expected] : cases) {
    auto job = update(JobStatus::printing, pages);
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->completed_pages, expected);
  }
  // Five writes gave one row, from the change to printing. It shows "-" because no count was known
  // then, and later counts do not alter it.
  EXPECT_EQ(history(id), (std::vector<std::string>{"printing|m|-"}));
  auto done = update(JobStatus::completed, 6);
  ASSERT_TRUE(done && *done);
  // The new status adds a row, and this row carries the 6 that came with the same change.
  EXPECT_EQ(history(id), (std::vector<std::string>{"printing|m|-", "completed|m|6"}));
  auto after = update(JobStatus::printing, 7);  // no longer held: nothing written
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_EQ(history(id).size(), 2u);
}

TEST_F(JobStoreTest, ListingPagesNewestFirstWithTiesByIdAndStrictCursor) {
  // Jobs 1..6: 2 and 3 share a creation time; odd ones are "failed".
  const std::vector<std::string> times = {
      "2024-05-01T08:00:05+00:00",     "2024-05-01T08:00:05.250+00:00",
      "2024-05-01T08:00:05.250+00:00", "2024-05-01T08:00:05.250001+00:00",
      "2024-05-01T08:00:06+00:00",     "2024-05-01T08:00:07+00:00"};
  // The ids follow the numbers, while times[i - 1] gives the creation time, so jobs 2 and 3 tie
  // and job 4 is one microsecond newer.
  for (int i = 1; i <= 6; ++i) {
    insert_job(db(), job_id(i),
               {{"created_at", "'" + times[i - 1] + "'"},
                {"status", i % 2 == 1 ? "'failed'" : "'completed'"}});
  }
  auto ids = [](const std::vector<JobRecord>& jobs) {
    std::vector<int> out;
    // The last group of the id starts at position 24, after 8, 4, 4 and 4 digits and four dashes;
    // stoi drops its leading zeros.
    for (const auto& j : jobs) out.push_back(std::stoi(j.id.to_string().substr(24)));
    return out;
  };
  auto all = blocking::list_job_records(db(), 50, std::nullopt, std::nullopt);
  ASSERT_TRUE(all) << all.error().message();
  // Newest first, and of the two jobs with equal times the one with the higher id comes first, so
  // 3 stands before 2.
  EXPECT_EQ(ids(*all), (std::vector<int>{6, 5, 4, 3, 2, 1}));

  // The cursor is job 3, the fourth in the list. Job 2 has the same time and must still follow,
  // which takes the id in the cursor; by time alone it would be skipped or job 3 repeated.
  auto page = blocking::list_job_records(db(), 2, JobCursor{(*all)[3].created_at, (*all)[3].id},
                                         std::nullopt);
  ASSERT_TRUE(page);
  EXPECT_EQ(ids(*page), (std::vector<int>{2, 1}));

  std::vector<int> failed;
  std::optional<JobCursor> cursor;
  // Walks the failed jobs one per page, starting without a cursor, until a page comes back empty.
  // If the job at the cursor were returned again, the loop would not end.
  for (;;) {
    auto chunk = blocking::list_job_records(db(), 1, cursor, JobStatus::failed);
    ASSERT_TRUE(chunk);
    if (chunk->empty()) break;
    failed.push_back(ids(*chunk)[0]);
    cursor = JobCursor{chunk->back().created_at, chunk->back().id};
  }
  // The filter works together with the cursor: each page passes over the completed jobs between
  // the failed ones.
  EXPECT_EQ(failed, (std::vector<int>{5, 3, 1}));

  // A limit of zero means no rows, not a missing limit.
  auto none = blocking::list_job_records(db(), 0, std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(JobStoreTest, ListingLimitIsCappedAt201) {
  std::string sql = "BEGIN;";
  // All 250 rows go in with one transaction, which spares a commit for each.
  for (int i = 0; i < 250; ++i) sql += testing::job_insert_sql(job_id(i));
  testing::exec_sql(db(), sql + "COMMIT;");
  for (std::size_t limit : {200u, 201u, 1000u}) {
    auto jobs = blocking::list_job_records(db(), limit, std::nullopt, std::nullopt);
    ASSERT_TRUE(jobs);
    // With 250 jobs stored, limits of 200 and 201 are met exactly, while 1000 is cut to 201
    // without an error.
    EXPECT_EQ(jobs->size(), std::min<std::size_t>(limit, 201)) << limit;
  }
}

TEST_F(JobStoreTest, IdsOfTheJobsAWriterExpectsComeOldestFirst) {
  // Returns a quoted SQL literal, ready for a raw row. The day follows a fixed 0, so it must be a
  // single digit.
  const auto at = [](int day) { return fmt::format("'2024-05-0{}T00:00:00+00:00'", day); };
  // Job 1 is newer than job 2, so order by id and order by age differ.
  insert_job(db(), job_id(1), {{"status", "'queued'"}, {"created_at", at(3)}});
  insert_job(db(), job_id(2), {{"status", "'queued'"}, {"created_at", at(1)}});
  insert_job(db(), job_id(3), {{"status", "'ready'"}, {"created_at", at(2)}});
  insert_job(db(), job_id(4), {{"status", "'converting'"}, {"created_at", at(4)}});
  insert_job(db(), job_id(5), {{"status", "'printing'"}, {"created_at", at(5)}});
  insert_job(db(), job_id(6),
             {{"status", "'printing'"}, {"request_id", "'P-1'"}, {"created_at", at(6)}});
  insert_job(db(), job_id(7),
             {{"status", "'submitted'"}, {"request_id", "'P-2'"}, {"created_at", at(7)}});
  // Job 3 is ready and belongs to none of the lists. Job 5 is printing without a request id and is
  // expected both at start-up and by the tracking; job 6, which has one, is left to the tracking.
  const std::pair<StatusWriter, std::vector<int>> cases[] = {
      {StatusWriter::worker_take, {2, 1}},
      {StatusWriter::interrupted_at_start, {4, 5}},
      {StatusWriter::cups_tracking, {5, 6, 7}},
  };
  for (const auto& [writer, expected] : cases) {
    auto ids = blocking::list_job_ids_expected_by(db(), writer);
    ASSERT_TRUE(ids) << ids.error().message();
    std::vector<std::string> texts;
    for (const auto& id : *ids) texts.push_back(id.to_string());
    std::vector<std::string> wanted;
    for (int i : expected) wanted.push_back(job_id(i));
    // Compares whole lists, so a wrong order fails as much as a wrong set.
    EXPECT_EQ(texts, wanted);
  }
}

TEST_F(JobStoreTest, HistoryGoesWithItsJob) {
  insert_job(db(), job_id(1));
  // Works because raw rows start as ready, the state a requeue expects.
  ASSERT_TRUE(write(db(), StatusWriter::requeue, job_id(1),
                    {.status = JobStatus::queued, .message = "等待处理"}));
  auto events = blocking::list_job_events(db(), uuid(job_id(1)));
  ASSERT_TRUE(events);
  // The raw insert wrote no history, so the single event is that of the requeue.
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].status, JobStatus::queued);
  // Plain SQL, with no store call involved: the database itself has to remove the history when the
  // job goes.
  testing::exec_sql(db(), "DELETE FROM jobs");
  EXPECT_EQ(testing::query_one(db(), "SELECT count(*) FROM job_events"), "0");
}

}  // namespace
}  // namespace orvane::database
