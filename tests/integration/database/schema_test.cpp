// Schema creation and the column migrations of older stores.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/jobs.hpp"
#include "database/schema.hpp"
#include "database/settings.hpp"
#include "store_test_util.hpp"

namespace orvane::database {
namespace {

using testing::TempDir;

// Checks the table layout of a new store and the upgrade of older ones. Older shapes are built by
// running SQL through a bare Connection, which does no migration; the ordinary open then upgrades
// the file, and the tests read back columns, backfilled rows or a full dump. Migration must be
// repeatable, so running it again on a finished store has to leave the dump unchanged. Stores and
// bare connections are closed before the next open, which makes each one a real restart on the
// same file.
std::vector<std::string> columns_of(const Database& db, const std::string& table) {
  return testing::query_column(db, "SELECT name FROM pragma_table_info(?1)", {table});
}

// {"id", "name"} gives "id, name". The separator depends on `out` being non-empty, so an empty
// first part would leave no trace; table and column names are not empty.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Builds a store of the oldest shape in `dir` from the fixture script.
void build_old_store(const std::filesystem::path& dir) {
  // SQLite creates a missing database file but not a missing folder.
  std::filesystem::create_directories(dir);
  auto conn = Connection::open((dir / "vivo-server.sqlite3").string());
  // A failed ASSERT leaves only this helper; the calling test still goes on.
  ASSERT_TRUE(conn);
  auto status = conn->exec_batch(testing::read_file(testing::FIXTURES / "old_shape.sql"));
  ASSERT_TRUE(status) << status.error().message();
}

TEST(SchemaTest, FreshStoreHasEveryTableAndIndexInColumnOrder) {
  TempDir tmp;
  auto opened = testing::open_or_fail(tmp.path());
  const auto& db = opened.db;
  // Ordering by rowid makes the list follow the order of creation. sqlite_sequence is SQLite's own
  // table for AUTOINCREMENT and is left out.
  EXPECT_EQ(join(testing::query_column(db,
                                       "SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "AND name <> 'sqlite_sequence' ORDER BY rowid")),
            "meta, settings, admins, admin_sessions, devices, invitations, jobs, job_events");
  // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE have no SQL text, so this
  // condition drops them.
  EXPECT_EQ(join(testing::query_column(db,
                                       "SELECT name FROM sqlite_master WHERE type = 'index' "
                                       "AND sql IS NOT NULL ORDER BY rowid")),
            "jobs_created_at_idx, jobs_status_idx, job_events_job_idx, sessions_expiry_idx, "
            "devices_revoked_at_idx");

  // Column order differs between new and upgraded stores: here server_name follows singleton,
  // while the old-store test below finds it near the end. Reading columns by position would
  // therefore not work for both.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"meta", "key, value"},
      {"settings",
       "singleton, server_name, server_display_name, printer_display_names, printer, media, "
       "sides, fit_to_page, color, copies, auto_print, max_upload_mb, public_url, wps_cli_path"},
      {"admins", "id, username, password_hash, created_at, last_login_at"},
      {"admin_sessions", "token_hash, admin_id, created_at, expires_at"},
      {"devices",
       "id, name, system_name, remark, token_hash, token_hint, enabled, imported, created_at, "
       "last_seen_at, revoked_at, revoked_by"},
      {"invitations", "code_hash, server_url, created_at, expires_at, consumed_at"},
      {"jobs",
       "id, original_name, display_name, source_path, prepared_path, mime_type, size, printer, "
       "media, sides, fit_to_page, color, copies, page_count, total_pages, completed_pages, "
       "submitted_by_kind, submitted_by_id, submitted_by_name, reprint_of_job_id, status, "
       "status_message, request_id, created_at, updated_at"},
      {"job_events", "id, job_id, status, message, completed_pages, occurred_at"},
  };
  for (const auto& [table, columns] : expected) {
    EXPECT_EQ(join(columns_of(db, table)), columns) << table;
  }
}

TEST(SchemaTest, MigratingTwiceChangesNothing) {
  TempDir tmp;
  auto opened = testing::open_or_fail(tmp.path());
  // The open has already migrated once, so both calls below run on a finished schema.
  const auto before = testing::dump_database(opened.db);
  ASSERT_TRUE(blocking::migrate_schema(opened.db));
  ASSERT_TRUE(blocking::migrate_schema(opened.db));
  EXPECT_EQ(testing::dump_database(opened.db), before);
}

TEST(SchemaTest, OldStoreIsMigratedAndASecondOpenChangesNothing) {
  TempDir tmp;
  build_old_store(tmp.path());
  auto opened = testing::open_or_fail(tmp.path());
  const auto& db = opened.db;

  // Added columns come at the end of their tables.
  EXPECT_EQ(join(columns_of(db, "settings")),
            "singleton, printer, media, sides, fit_to_page, color, copies, auto_print, "
            "max_upload_mb, public_url, wps_cli_path, server_name, server_display_name, "
            "printer_display_names");
  EXPECT_EQ(join(columns_of(db, "devices")),
            "id, name, token_hash, token_hint, enabled, imported, created_at, last_seen_at, "
            "system_name, remark, revoked_at, revoked_by");
  EXPECT_EQ(join(columns_of(db, "jobs")),
            "id, original_name, source_path, prepared_path, mime_type, size, printer, media, "
            "sides, fit_to_page, color, copies, status, status_message, request_id, created_at, "
            "updated_at, page_count, total_pages, completed_pages, display_name, "
            "submitted_by_kind, submitted_by_id, submitted_by_name, reprint_of_job_id");
  EXPECT_EQ(testing::query_one(db,
                               "SELECT count(*) FROM sqlite_master WHERE name = "
                               "'devices_revoked_at_idx'"),
            "1");

  auto settings = blocking::load_settings(db);
  ASSERT_TRUE(settings) << settings.error().message();
  // The old table had no server_name, so the migration must fill it in; printer and copies below
  // are values carried over from the old row.
  EXPECT_EQ(settings->server_name, default_server_name());
  EXPECT_EQ(settings->server_display_name, "");
  EXPECT_TRUE(settings->printer_display_names.empty());
  EXPECT_EQ(settings->printer, "Office_Laser");
  EXPECT_EQ(settings->copies, 2);

  // Remark backfill: a custom name becomes the remark, placeholders stay NULL.
  EXPECT_EQ(testing::query_column(db, "SELECT ifnull(remark, 'NULL') FROM devices ORDER BY id"),
            (std::vector<std::string>{"Kitchen iPad", "NULL", "NULL"}));

  // Submitter and history of old jobs.
  auto jobs = blocking::list_job_records(db, 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(jobs) << jobs.error().message();
  ASSERT_EQ(jobs->size(), 2u);
  // The old jobs table had no submitter columns, so every existing job gets the same "unknown"
  // kind and name.
  for (const auto& job : *jobs) {
    EXPECT_EQ(job.submitted_by_kind, "unknown");
    EXPECT_EQ(job.submitted_by_name, "来源未知");
  }
  // Each old job receives exactly one history row, carrying a status, message and time. Ordering
  // by job_id keeps the comparison stable.
  EXPECT_EQ(
      testing::query_column(db,
                            "SELECT job_id || '|' || status || '|' || message || '|' "
                            "|| occurred_at FROM job_events ORDER BY job_id"),
      (std::vector<std::string>{
          "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa|completed|打印完成|2024-01-03T08:05:00+00:00",
          "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb|ready|等待打印|2024-01-04T09:00:01.250+00:00"}));

  const auto after_first = testing::dump_database(db);
  // Closes the first store before the next open. `db` refers into `opened` and must not be used
  // after this, hence reopened.db below.
  opened = {};
  auto reopened = testing::open_or_fail(tmp.path());
  EXPECT_EQ(testing::dump_database(reopened.db), after_first);
}

TEST(SchemaTest, EmptyServerNameIsFilledOnEveryStartAndAGivenOneKept) {
  TempDir tmp;
  {
    auto opened = testing::open_or_fail(tmp.path());
    // Written with plain SQL to put the row into a state that the next open has to mend.
    testing::exec_sql(opened.db, "UPDATE settings SET server_name = ''");
  }
  {
    auto opened = testing::open_or_fail(tmp.path());
    // The column was already there at this open, so the filling cannot be tied to the step that
    // adds it.
    EXPECT_EQ(testing::query_one(opened.db, "SELECT server_name FROM settings"),
              default_server_name());
    testing::exec_sql(opened.db, "UPDATE settings SET server_name = 'Named'");
  }
  auto opened = testing::open_or_fail(tmp.path());
  // Only an empty name is replaced; "Named" passes through another start unchanged.
  EXPECT_EQ(testing::query_one(opened.db, "SELECT server_name FROM settings"), "Named");
}

TEST(SchemaTest, ClearedRemarkStaysClearedAfterRestart) {
  TempDir tmp;
  // Three opens follow: the first copies the custom name into the remark, the second is used to
  // clear it, and the third must not copy it again.
  build_old_store(tmp.path());
  { auto opened = testing::open_or_fail(tmp.path()); }
  {
    auto opened = testing::open_or_fail(tmp.path());
    // The administrator removes the label that the first migration copied.
    testing::exec_sql(opened.db, "UPDATE devices SET remark = NULL WHERE name = 'Kitchen iPad'");
  }
  auto opened = testing::open_or_fail(tmp.path());
  // A custom name with a NULL remark looks just like a row that was never backfilled, so the row's
  // values alone cannot tell the two apart. Rerunning the backfill on each start would bring the
  // removed label back.
  EXPECT_EQ(testing::query_one(opened.db,
                               "SELECT ifnull(remark, 'NULL') FROM devices WHERE "
                               "name = 'Kitchen iPad'"),
            "NULL");
}

TEST(SchemaTest, DeviceWithSystemNameKeepsItsRemark) {
  TempDir tmp;
  build_old_store(tmp.path());
  {
    // Both columns are added before the first ordinary open, so the migration finds them in place
    // and must not add them again, which SQLite would refuse as a duplicate column.
    auto conn = Connection::open((tmp.path() / "vivo-server.sqlite3").string());
    ASSERT_TRUE(conn);
    // An intermediate shape that already had both name columns.
    ASSERT_TRUE(conn->exec_batch(
        "ALTER TABLE devices ADD COLUMN system_name TEXT; ALTER TABLE devices ADD COLUMN remark "
        "TEXT; UPDATE devices SET system_name = 'iPad (7th)', remark = 'old note' WHERE name = "
        "'Kitchen iPad'; UPDATE devices SET remark = NULL WHERE name = '新设备';"));
  }
  auto opened = testing::open_or_fail(tmp.path());
  // "old note" must survive and not be overwritten with "Kitchen iPad", the remark this device
  // gets when the column is new. The placeholder name still gives no remark.
  EXPECT_EQ(
      testing::query_column(opened.db, "SELECT ifnull(remark, 'NULL') FROM devices ORDER BY id"),
      (std::vector<std::string>{"old note", "NULL", "NULL"}));
}

TEST(SchemaTest, FailedStepLeavesNoHalfMigratedRowAndTheNextStartRetries) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.path());
  {
    auto conn = Connection::open((tmp.path() / "vivo-server.sqlite3").string());
    ASSERT_TRUE(conn);
    // An old jobs table whose status message could be NULL: the history
    // backfill cannot copy that row.
    ASSERT_TRUE(conn->exec_batch(
        "CREATE TABLE jobs (id TEXT PRIMARY KEY, original_name TEXT NOT NULL, source_path TEXT "
        "NOT NULL, prepared_path TEXT, mime_type TEXT NOT NULL, size INTEGER NOT NULL, printer "
        "TEXT NOT NULL, media TEXT NOT NULL, sides TEXT NOT NULL, fit_to_page INTEGER NOT NULL, "
        "color INTEGER NOT NULL, copies INTEGER NOT NULL, status TEXT NOT NULL, status_message "
        "TEXT, request_id TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "INSERT INTO jobs VALUES ('aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa', 'a', '/a', NULL, 'x', "
        "1, 'P', 'A4', 'one-sided', 1, 1, 1, 'ready', 'fine', NULL, "
        "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');"
        "INSERT INTO jobs VALUES ('bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb', 'b', '/b', NULL, 'x', "
        "1, 'P', 'A4', 'one-sided', 1, 1, 1, 'ready', NULL, NULL, "
        "'2024-01-02T00:00:00+00:00', '2024-01-02T00:00:00+00:00');"));
  }
  // The first job can be copied into the history, but the second has a NULL message, which
  // job_events does not accept, so the whole open fails.
  auto opened = blocking::open_database(tmp.path());
  ASSERT_FALSE(opened);
  // SQLite's own text arrives as the top message and names the table and column at fault.
  EXPECT_EQ(opened.error().message(), "NOT NULL constraint failed: job_events.message");

  // A bare connection shows what the failed start left behind without setting off the migration
  // again.
  auto conn = Connection::open((tmp.path() / "vivo-server.sqlite3").string());
  ASSERT_TRUE(conn);
  auto count = conn->query("SELECT count(*) FROM job_events");
  ASSERT_TRUE(count && *count->step());
  // The job with the message 'fine' could have been copied by itself. Zero rows shows that the
  // step is all or nothing, so the next start meets no partial history.
  EXPECT_EQ(count->column_int64(0), 0) << "the backfill must not stop half-way";

  // Once the row is mended, the next start completes the migration.
  ASSERT_TRUE(conn->exec_batch("UPDATE jobs SET status_message = '' WHERE id LIKE 'bbbb%'"));
  // The statement goes first, then its connection on the next line: SQLite does not fully close a
  // connection that still has an open statement, and the file should be free before the retry.
  count = Error("closed");
  conn = Connection();
  auto retried = testing::open_or_fail(tmp.path());
  // Both jobs get their history row on the retry, not just the mended one.
  EXPECT_EQ(testing::query_one(retried.db, "SELECT count(*) FROM job_events"), "2");
}

}  // namespace
}  // namespace orvane::database
