// One-time import of the earlier file-based data folder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/time.hpp"
#include "database/devices.hpp"
#include "database/jobs.hpp"
#include "database/legacy_import.hpp"
#include "database/settings.hpp"
#include "database/tokens.hpp"
#include "store_test_util.hpp"

namespace orvane::database {
namespace {

using testing::TempDir;
using testing::write_file;

// Exercises the one-time import through the ordinary open. A test puts config.json, pairing-token
// and jobs.json into a temporary folder, by hand or from a fixture, opens the store there, and
// checks the rows with plain SQL and the blocking readers. A finished import leaves a record in
// the meta table; deleting that record but keeping the other rows makes the next open import
// again, which is how the overlap cases are built. Input that must be refused goes to
// open_database directly, because there the returned error is what gets checked.
void copy_fixture(const std::string& name, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::copy(testing::FIXTURES / name, dir, std::filesystem::copy_options::recursive);
}

// The result is text, because query_one hands back a string, so callers compare with "0" or "4". A
// table name cannot be a bound parameter and is joined into the SQL instead; pass fixed names
// only.
std::string count(const Database& db, const std::string& table) {
  return testing::query_one(db, "SELECT count(*) FROM " + table);
}

TEST(LegacyImportTest, EmptyFolderGetsDefaultSettingsAndTheRecord) {
  TempDir tmp;
  {
    // The block ends before the broken files are written, so the open after it is a real restart
    // on the same folder.
    auto opened = testing::open_or_fail(tmp.path());
    auto settings = blocking::load_settings(opened.db);
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_EQ(*settings, default_settings());
    EXPECT_EQ(count(opened.db, "devices"), "0");
    EXPECT_EQ(count(opened.db, "jobs"), "0");
    auto done = blocking::legacy_import_done(opened.db);
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
    // The record's value is a time that differs on each run, so the test only requires that it
    // parses.
    EXPECT_TRUE(parse_rfc3339(
        testing::query_one(opened.db, "SELECT value FROM meta WHERE key = 'node_data_import_v1'")));
  }
  // Once recorded, the files are never read again, broken or not.
  write_file(tmp / "config.json", "{broken");
  write_file(tmp / "jobs.json", "[{]");
  write_file(tmp / "pairing-token", "late-token");
  // Success here already shows that neither broken JSON file was parsed. The device count covers
  // the token, which would otherwise have become a row.
  auto opened = testing::open_or_fail(tmp.path());
  EXPECT_EQ(count(opened.db, "devices"), "0");
}

TEST(LegacyImportTest, ImportsSettingsDeviceAndJobs) {
  TempDir tmp;
  copy_fixture("legacy", tmp.path());
  // Taken before the open, as a lower bound for the import time that the interrupted job receives.
  const auto before = now_utc();
  auto opened = testing::open_or_fail(tmp.path());
  const auto& db = opened.db;

  auto settings = blocking::load_settings(db);
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->server_name, "Front Desk");
  EXPECT_EQ(settings->printer, "Brother_HL");
  EXPECT_EQ(settings->media, "Letter");
  EXPECT_EQ(settings->copies, 2);
  EXPECT_FALSE(settings->auto_print);
  EXPECT_EQ(settings->max_upload_mb, 64);
  EXPECT_EQ(settings->printer_display_names.at("Brother_HL"), "前台打印机");
  EXPECT_EQ(settings->wps_cli_path, DEFAULT_WPS_CLI_PATH);  // left out: default

  // The token is stored trimmed, as hash and hint only.
  const std::string token = "legacy-device-token-0123456789";
  // Two layers are checked before use: the outer result is empty on a store error, the inner value
  // when no device matches.
  auto device = blocking::find_device_by_token(db, token);
  ASSERT_TRUE(device && *device);
  EXPECT_EQ((*device)->name, "已迁移设备");
  EXPECT_TRUE((*device)->imported);
  // The hint is the last six characters of the token: "...0123456789" gives "456789".
  EXPECT_EQ((*device)->token_hint, "456789");
  // No WHERE is needed, as the import makes a single device. Comparing with a fresh hash shows
  // that the column does not hold the plain token.
  EXPECT_EQ(testing::query_one(db, "SELECT token_hash FROM devices"), hash_token(token));

  auto jobs = blocking::list_job_records(db, 50, std::nullopt, std::nullopt);
  ASSERT_TRUE(jobs) << jobs.error().message();
  ASSERT_EQ(jobs->size(), 4u);
  std::map<std::string, JobRecord> by_id;
  // Keyed by id so that the checks do not depend on the list order. A missing job makes at()
  // throw, which fails the test.
  for (const auto& job : *jobs) by_id.emplace(job.id.to_string(), job);

  // "printing" is interrupted: failed, import time, its one history row says so.
  const auto& printing = by_id.at("0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(printing.status, database::JobStatus::failed);
  EXPECT_EQ(printing.status_message, "服务上次运行时中断；请确认打印机状态后重试");
  // Not strictly greater, because the import can fall on the same clock reading as `before`. Only
  // updated_at moves; created_at below keeps its 2023 value.
  EXPECT_GE(printing.updated_at, before);
  EXPECT_EQ(format_store_time(printing.created_at), "2023-11-14T14:13:20+00:00");
  EXPECT_EQ(printing.request_id, "Brother_HL-41");
  EXPECT_EQ(printing.page_count, 3u);
  EXPECT_EQ(printing.submitted_by_kind, "unknown");
  EXPECT_EQ(printing.submitted_by_name, "来源未知");
  // Joining the columns lets one comparison cover the whole row, and the one-element vector also
  // proves that there is no second history row.
  EXPECT_EQ(testing::query_column(db,
                                  "SELECT status || '|' || message || '|' || occurred_at FROM "
                                  "job_events WHERE job_id = ?1",
                                  {printing.id.to_string()}),
            (std::vector<std::string>{"failed|服务上次运行时中断；请确认打印机状态后重试|" +
                                      format_store_time(printing.updated_at)}));

  // "queued" keeps its state; left-out members take their defaults.
  const auto& queued = by_id.at("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  EXPECT_EQ(queued.status, database::JobStatus::queued);
  EXPECT_EQ(queued.status_message, "");
  EXPECT_EQ(queued.mime_type, "application/octet-stream");
  EXPECT_EQ(queued.size, 0u);
  // Unlike the interrupted job, this one keeps its old update time. Half a second is written with
  // three digits, as .500.
  EXPECT_EQ(format_store_time(queued.updated_at), "2023-11-14T14:20:01.500+00:00");

  // Unknown status and sides texts become a failed, one-sided job.
  const auto& odd = by_id.at("9b2d6c3e-2f1a-4a4e-9c5b-2a1d0e3f4b5c");
  EXPECT_EQ(odd.status, database::JobStatus::failed);
  EXPECT_EQ(odd.sides, "one-sided");
  EXPECT_EQ(odd.status_message, LEGACY_INTERRUPTED_MESSAGE);

  EXPECT_EQ(by_id.at("4d3c2b1a-0000-4000-8000-00000000beef").status, database::JobStatus::failed);
  // Four rows for four jobs: a history backfill that also ran over jobs which already have an
  // entry would raise this count.
  EXPECT_EQ(count(db, "job_events"), "4");
}

TEST(LegacyImportTest, BrokenJobsFileImportsNothingAndStopsTheStart) {
  TempDir tmp;
  copy_fixture("legacy-broken", tmp.path());
  // Called directly because open_or_fail is for opens that must succeed.
  auto opened = blocking::open_database(tmp.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "无法解析现有 jobs.json");
  ASSERT_FALSE(opened.error().causes().empty());
  // The top message is fixed, so the detail has to be in the first cause, which must mention the
  // member at fault.
  EXPECT_NE(opened.error().causes()[0].find("printer"), std::string::npos);

  // A bare connection looks at the file without starting the import again, which open_database
  // would do and fail at once more.
  auto conn = Connection::open((tmp / "vivo-server.sqlite3").string());
  ASSERT_TRUE(conn);
  // The tables exist although the import failed, so the counts can be read. An empty settings
  // table shows that not even defaults were kept, and an empty meta table that the next start will
  // try again.
  for (const auto* table : {"settings", "devices", "jobs", "job_events", "meta"}) {
    auto stmt = conn->query(std::string("SELECT count(*) FROM ") + table);
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(stmt->column_int64(0), 0) << table;
  }
}

TEST(LegacyImportTest, ConfigErrors) {
  struct Case {
    std::string config;
    std::string message;  // "{path}" stands for the file's full path
  };
  // Three kinds of refusal. Zero copies is valid JSON that breaks a range rule and gets that
  // rule's message. A wrong type, null, a repeated key, trailing text or 70000 for maxUploadMb
  // already fails in parsing. The byte 0xFF cannot occur in UTF-8, so that file counts as
  // unreadable.
  const std::vector<Case> cases = {
      {R"({"copies": 0})", "打印份数必须在 1 到 20 之间"},
      {R"({"maxUploadMb": 70000})", "无法解析 {path}"},
      {R"({"printer": null})", "无法解析 {path}"},
      {R"({"printer": "A", "printer": "B"})", "无法解析 {path}"},
      {R"({"copies": 1.5})", "无法解析 {path}"},
      {R"([])", "无法解析 {path}"},
      {R"({} x)", "无法解析 {path}"},
      {"{\"serverName\": \"\xff\"}", "无法读取 {path}"},
      // Plain JSON only: a byte-order mark is no white space.
      {"\xEF\xBB\xBF{}", "无法解析 {path}"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(tmp / "config.json", c.config);
    // A usable token beside the bad config does not rescue the open.
    write_file(tmp / "pairing-token", "tok");
    auto opened = blocking::open_database(tmp.path());
    ASSERT_FALSE(opened) << c.config;
    std::string expected = c.message;
    // The temporary folder differs per run, so the path is filled in here; 6 is the length of
    // "{path}". A message without the marker stays as it is.
    if (auto at = expected.find("{path}"); at != std::string::npos) {
      expected.replace(at, 6, (tmp / "config.json").string());
    }
    EXPECT_EQ(opened.error().message(), expected) << c.config;
    // Parse and read failures must carry the underlying error as a cause. The range message comes
    // from checking a value that parsed well, so nothing is asked of its causes.
    if (expected != "打印份数必须在 1 到 20 之间") {
      EXPECT_FALSE(opened.error().causes().empty());
    }
  }
}

// A NodeJob with the given id and times, every required member present.
std::string node_job(const std::string& id, const std::string& created,
                     const std::string& updated) {
  // The raw strings break inside JSON values: the first ends with the opening quote of the id, the
  // next starts with its closing quote. Arguments go in unescaped, so they must hold no quotes or
  // backslashes. The status is "completed", which lets updatedAt survive the import, while
  // "printing" would have it replaced.
  return R"({"id":")" + id + R"(","originalName":"a.pdf","sourcePath":"/old/inbox/a.pdf",)" +
         R"("printer":"P","media":"A4","sides":"one-sided","fitToPage":false,"color":false,)" +
         R"("copies":1,"status":"completed","createdAt":")" + created + R"(","updatedAt":")" +
         updated + R"("})";
}

// All these years lie outside about 1677 to 2262, the span of a signed 64-bit count of nanoseconds
// from 1970, so times passed through such a count would not come out right.
TEST(LegacyImportTest, JobsOfAnyYearKeepTheirExactTimes) {
  TempDir tmp;
  write_file(tmp / "jobs.json",
             "[" +
                 node_job("11111111-1111-4111-8111-111111111111", "2300-01-02T03:04:05.123456789Z",
                          "2300-01-02T11:04:05.5+08:00") +
                 "," +
                 node_job("22222222-2222-4222-8222-222222222222", "1600-12-31T23:59:59.000000001Z",
                          "0000-01-01T00:00:00Z") +
                 "," +
                 node_job("33333333-3333-4333-8333-333333333333", "9999-12-31T23:59:59.999999999Z",
                          "9999-12-31T23:59:59.999999999Z") +
                 "]");
  auto opened = testing::open_or_fail(tmp.path());
  // Times are stored in UTC with the fraction in three or nine digits here, or none for a whole
  // second: 11:04:05.5+08:00 less eight hours becomes 03:04:05.500+00:00.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"11111111-1111-4111-8111-111111111111",
       "2300-01-02T03:04:05.123456789+00:00|2300-01-02T03:04:05.500+00:00"},
      {"22222222-2222-4222-8222-222222222222",
       "1600-12-31T23:59:59.000000001+00:00|0000-01-01T00:00:00+00:00"},
      {"33333333-3333-4333-8333-333333333333",
       "9999-12-31T23:59:59.999999999+00:00|9999-12-31T23:59:59.999999999+00:00"},
  };
  for (const auto& [id, times] : expected) {
    // The raw column text is checked before the parsed record, so that a wrong write undone by an
    // equally wrong read would still show.
    EXPECT_EQ(
        testing::query_column(
            opened.db, "SELECT created_at || '|' || updated_at FROM jobs WHERE id = ?1", {id}),
        std::vector<std::string>{times});
    // Read back through the job store, the same instants come out.
    auto job = blocking::find_job(opened.db, *parse_uuid(id));
    ASSERT_TRUE(job && *job) << id;
    EXPECT_EQ(format_store_time((*job)->created_at) + "|" + format_store_time((*job)->updated_at),
              times);
  }
  auto listed = blocking::list_job_records(opened.db, 50, std::nullopt, std::nullopt);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 3u);
  // Newest first: the 9999 job leads and the 1600 job comes last. Created and updated times give
  // the same order here.
  EXPECT_EQ(listed->front().id.to_string(), "33333333-3333-4333-8333-333333333333");
  EXPECT_EQ(listed->back().id.to_string(), "22222222-2222-4222-8222-222222222222");
}

TEST(LegacyImportTest, JobsFileWithAByteOrderMarkIsRefused) {
  TempDir tmp;
  // The array after the three mark bytes is valid and empty, so the mark alone causes the refusal.
  write_file(tmp / "jobs.json", "\xEF\xBB\xBF[]");
  auto opened = blocking::open_database(tmp.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "无法解析现有 jobs.json");
  EXPECT_FALSE(opened.error().causes().empty());
}

TEST(LegacyImportTest, UnknownMembersAreIgnoredAndMissingOnesTakeDefaults) {
  TempDir tmp;
  write_file(tmp / "config.json", R"({"printer": "Canon_G6000", "theme": "dark"})");
  auto opened = testing::open_or_fail(tmp.path());
  auto settings = blocking::load_settings(opened.db);
  ASSERT_TRUE(settings);
  // Starting from the full defaults and changing one member makes the comparison cover the
  // left-out members as well.
  Settings expected = default_settings();
  expected.printer = "Canon_G6000";
  EXPECT_EQ(*settings, expected);
}

TEST(LegacyImportTest, ExistingSettingsRowSkipsConfigButImportsTheRest) {
  TempDir tmp;
  {
    auto opened = testing::open_or_fail(tmp.path());
    // Removes the import record but leaves the settings row, so the next open imports again with
    // settings already present.
    testing::exec_sql(opened.db, "DELETE FROM meta");
  }
  // Must come before the broken config is written: the copy has no overwrite option and would
  // throw on a config.json already in the folder.
  copy_fixture("legacy", tmp.path());
  // If this file were parsed the open would fail, so a successful open shows that it was skipped.
  write_file(tmp / "config.json", "{not json");
  auto opened = testing::open_or_fail(tmp.path());
  EXPECT_EQ(count(opened.db, "devices"), "1");
  EXPECT_EQ(count(opened.db, "jobs"), "4");
}

TEST(LegacyImportTest, TokenHandling) {
  {
    TempDir tmp;
    // White space alone trims to nothing and counts as no token: the open succeeds and no device
    // is added.
    write_file(tmp / "pairing-token", " \n\t ");
    auto opened = testing::open_or_fail(tmp.path());
    EXPECT_EQ(count(opened.db, "devices"), "0");
  }
  {
    // The same token imported into a store that already holds it adds nothing;
    // a job already stored is skipped without a second history row.
    TempDir tmp;
    copy_fixture("legacy", tmp.path());
    {
      auto first = testing::open_or_fail(tmp.path());
      // With the record gone, the second open reads the same files again, this time against the
      // rows the first one stored.
      testing::exec_sql(first.db, "DELETE FROM meta");
    }
    auto opened = testing::open_or_fail(tmp.path());
    EXPECT_EQ(count(opened.db, "devices"), "1");
    EXPECT_EQ(count(opened.db, "jobs"), "4");
    EXPECT_EQ(count(opened.db, "job_events"), "4");
  }
}

}  // namespace
}  // namespace orvane::database
