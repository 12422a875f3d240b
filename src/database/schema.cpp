/*
 * Brings the store's tables up to the layout the code expects, whether the database is new or
 * already holds older tables. The base schema creates what is absent but leaves existing tables as
 * they are; later steps compare their columns with the wanted ones, add those lacking and fill in
 * old rows. No version number is consulted: each step decides from the present columns and rows,
 * so running them all again on a current store changes nothing. Each step takes the store lock for
 * itself, and the order of the steps matters.
 */
#include "database/schema.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "database/columns.hpp"
#include "database/records.hpp"
#include "database/settings.hpp"

namespace orvane::database {

namespace {

// Used by both the base schema and the submitter step, so the two cannot drift apart. The closing
// semicolon is needed because the text is joined to other statements. AUTOINCREMENT keeps the id
// of a deleted event from being used again.
constexpr std::string_view JOB_EVENTS_TABLE =
    "CREATE TABLE IF NOT EXISTS job_events ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,"
    " status TEXT NOT NULL,"
    " message TEXT NOT NULL,"
    " completed_pages INTEGER,"
    " occurred_at TEXT NOT NULL"
    ");";

// Serves reading one job's events in id order without a separate sort.
constexpr std::string_view JOB_EVENTS_INDEX =
    "CREATE INDEX IF NOT EXISTS job_events_job_idx ON job_events(job_id, id);";

// The full layout for a new database. A column added here must also get a step below, because IF
// NOT EXISTS skips a table that is already there. Fresh and upgraded tables can differ in column
// order: display_name is third in a fresh `jobs` table but goes to the end when added later.
// Queries should therefore name their columns, as JOB_COLUMNS does, and not rely on position.
std::string base_schema() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS meta ("
      " key TEXT PRIMARY KEY,"
      " value TEXT NOT NULL"
      ");"
      "CREATE TABLE IF NOT EXISTS settings ("
      " singleton INTEGER PRIMARY KEY CHECK (singleton = 1),"
      " server_name TEXT NOT NULL,"
      " server_display_name TEXT NOT NULL,"
      " printer_display_names TEXT NOT NULL,"
      " printer TEXT NOT NULL,"
      " media TEXT NOT NULL,"
      " sides TEXT NOT NULL,"
      " fit_to_page INTEGER NOT NULL,"
      " color INTEGER NOT NULL,"
      " copies INTEGER NOT NULL,"
      " auto_print INTEGER NOT NULL,"
      " max_upload_mb INTEGER NOT NULL,"
      " public_url TEXT NOT NULL,"
      " wps_cli_path TEXT NOT NULL"
      ");"
      "CREATE TABLE IF NOT EXISTS admins ("
      " id TEXT PRIMARY KEY,"
      " username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      " password_hash TEXT NOT NULL,"
      " created_at TEXT NOT NULL,"
      " last_login_at TEXT"
      ");"
      "CREATE TABLE IF NOT EXISTS admin_sessions ("
      " token_hash TEXT PRIMARY KEY,"
      " admin_id TEXT NOT NULL REFERENCES admins(id) ON DELETE CASCADE,"
      " created_at TEXT NOT NULL,"
      " expires_at TEXT NOT NULL"
      ");"
      "CREATE TABLE IF NOT EXISTS devices ("
      " id TEXT PRIMARY KEY,"
      " name TEXT NOT NULL,"
      " system_name TEXT,"
      " remark TEXT,"
      " token_hash TEXT NOT NULL UNIQUE,"
      " token_hint TEXT,"
      " enabled INTEGER NOT NULL DEFAULT 1,"
      " imported INTEGER NOT NULL DEFAULT 0,"
      " created_at TEXT NOT NULL,"
      " last_seen_at TEXT,"
      " revoked_at TEXT,"
      " revoked_by TEXT"
      ");"
      "CREATE TABLE IF NOT EXISTS invitations ("
      " code_hash TEXT PRIMARY KEY,"
      " server_url TEXT NOT NULL,"
      " created_at TEXT NOT NULL,"
      " expires_at TEXT NOT NULL,"
      " consumed_at TEXT"
      ");"
      "CREATE TABLE IF NOT EXISTS jobs ("
      " id TEXT PRIMARY KEY,"
      " original_name TEXT NOT NULL,"
      " display_name TEXT,"
      " source_path TEXT NOT NULL,"
      " prepared_path TEXT,"
      " mime_type TEXT NOT NULL,"
      " size INTEGER NOT NULL,"
      " printer TEXT NOT NULL,"
      " media TEXT NOT NULL,"
      " sides TEXT NOT NULL,"
      " fit_to_page INTEGER NOT NULL,"
      " color INTEGER NOT NULL,"
      " copies INTEGER NOT NULL,"
      " page_count INTEGER,"
      " total_pages INTEGER,"
      " completed_pages INTEGER,"
      " submitted_by_kind TEXT,"
      " submitted_by_id TEXT,"
      " submitted_by_name TEXT,"
      " reprint_of_job_id TEXT,"
      " status TEXT NOT NULL,"
      " status_message TEXT NOT NULL,"
      " request_id TEXT,"
      " created_at TEXT NOT NULL,"
      " updated_at TEXT NOT NULL"
      ");"
      "CREATE INDEX IF NOT EXISTS jobs_created_at_idx ON jobs(created_at DESC, id DESC);"
      "CREATE INDEX IF NOT EXISTS jobs_status_idx ON jobs(status, created_at DESC);";
  // Follows the creation of `jobs`, which the events refer to. An index in this batch may only use
  // columns that older tables have too, or the batch would fail before any step could add them.
  sql += JOB_EVENTS_TABLE;
  sql += JOB_EVENTS_INDEX;
  sql += "CREATE INDEX IF NOT EXISTS sessions_expiry_idx ON admin_sessions(expires_at);";
  return sql;
}

bool has_column(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// Adds each (name, definition) that `columns` lacks. Names and definitions
// come only from the constant tables below.
Status add_missing_columns(
    Connection& conn, std::string_view table, const std::vector<std::string>& columns,
    std::initializer_list<std::pair<std::string_view, std::string_view>> wanted,
    bool* added_any = nullptr) {
  // `columns` is a snapshot taken by the caller and is not updated here, so a name must not be
  // listed twice in `wanted`. Columns added before a failure stay, and the next run skips them.
  for (const auto& [name, definition] : wanted) {
    if (has_column(columns, name)) continue;
    ORVANE_CHECK(
        conn.exec_batch(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, name, definition)));
    if (added_any != nullptr) *added_any = true;
  }
  return {};
}

Status step_base_schema(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  return lock->exec_batch(base_schema());
}

// The definitions carry defaults, unlike those in the base schema, because SQLite refuses to add a
// NOT NULL column without a non-null default.
Status step_settings_columns(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  // Each column is looked up anew, as the step adds them one by one.
  for (const auto& [name, definition] :
       {std::pair<std::string_view, std::string_view>{"server_name", "TEXT NOT NULL DEFAULT ''"},
        {"server_display_name", "TEXT NOT NULL DEFAULT ''"},
        {"printer_display_names", "TEXT NOT NULL DEFAULT '{}'"}}) {
    ORVANE_TRY(auto columns, blocking::table_column_names(*lock, "settings"));
    ORVANE_CHECK(add_missing_columns(*lock, "settings", columns, {{name, definition}}));
  }
  // Runs on every start, not just when the column is new, so a server name left blank later is
  // also replaced by the default. The name is bound as a parameter and needs no quoting.
  ORVANE_TRY(int changed,
             lock->execute("UPDATE settings SET server_name = ?1 WHERE server_name = ''",
                           {default_server_name()}));
  (void)changed;
  return {};
}

Status step_device_names(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(auto columns, blocking::table_column_names(*lock, "devices"));
  // Must be worked out before the columns are added. On a fresh database the base schema has
  // already made the column, so this is false and the copying is skipped.
  bool remark_added = !has_column(columns, "remark");
  ORVANE_CHECK(add_missing_columns(*lock, "devices", columns,
                                   {{"system_name", "TEXT"}, {"remark", "TEXT"}}));
  // Only when the column is new: a remark the administrator cleared later
  // must not come back on the next start.
  if (remark_added) {
    std::string names;
    // Builds the quoted list for NOT IN. The names are not escaped, so a constant containing a
    // single quote would break the statement.
    for (const auto name : GENERIC_DEVICE_NAMES) {
      if (!names.empty()) names += ", ";
      names += fmt::format("'{}'", name);
    }
    // Copying the name into the remark protects it: a system name reported later replaces the name
    // only while there is no remark. A device still called by a placeholder gets no remark, so its
    // first report can rename it.
    ORVANE_CHECK(lock->exec_batch(fmt::format(
        "UPDATE devices SET remark = name WHERE system_name IS NULL AND remark IS NULL AND name "
        "NOT IN ({})",
        names)));
  }
  return {};
}

Status step_device_revocation(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(auto columns, blocking::table_column_names(*lock, "devices"));
  ORVANE_CHECK(add_missing_columns(*lock, "devices", columns,
                                   {{"revoked_at", "TEXT"}, {"revoked_by", "TEXT"}}));
  // Created here and not in the base schema, because an older `devices` table gains revoked_at
  // only in the lines above.
  return lock->exec_batch(
      "CREATE INDEX IF NOT EXISTS devices_revoked_at_idx ON devices(revoked_at, created_at DESC)");
}

Status step_page_counts(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(auto columns, blocking::table_column_names(*lock, "jobs"));
  // Nullable without a default, so existing jobs hold NULL, which a JobRecord carries as an absent
  // count and not as 0.
  return add_missing_columns(
      *lock, "jobs", columns,
      {{"page_count", "INTEGER"}, {"total_pages", "INTEGER"}, {"completed_pages", "INTEGER"}});
}

Status migrate_job_display_name(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(auto columns, blocking::table_column_names(*lock, "jobs"));
  // Existing jobs get NULL, meaning no display name; original_name is left as it was.
  return add_missing_columns(*lock, "jobs", columns, {{"display_name", "TEXT"}});
}

Status migrate_job_submitter(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(auto columns, blocking::table_column_names(*lock, "jobs"));
  // The columns have to exist before the batch below is run, since its UPDATE writes to two of
  // them.
  ORVANE_CHECK(add_missing_columns(*lock, "jobs", columns,
                                   {{"submitted_by_kind", "TEXT"},
                                    {"submitted_by_id", "TEXT"},
                                    {"submitted_by_name", "TEXT"},
                                    {"reprint_of_job_id", "TEXT"}}));
  std::string batch;
  batch += JOB_EVENTS_TABLE;
  batch += JOB_EVENTS_INDEX;
  // The submitter name repeats UNKNOWN_SUBMITTER_NAME and must change along with it. Jobs that
  // have no event yet get one made from their present state: a job marked completed and last
  // updated at noon gets a single completed event dated noon. Jobs with any event are passed over,
  // so repeated runs add no duplicates.
  batch +=
      "UPDATE jobs SET submitted_by_kind = 'unknown', submitted_by_name = '来源未知' WHERE "
      "submitted_by_kind IS NULL;"
      "INSERT INTO job_events(job_id, status, message, completed_pages, occurred_at) "
      "SELECT jobs.id, jobs.status, jobs.status_message, jobs.completed_pages, jobs.updated_at "
      "FROM jobs WHERE NOT EXISTS ( SELECT 1 FROM job_events WHERE job_events.job_id = jobs.id );";
  return lock->exec_batch(batch);
}

}  // namespace

Result<std::vector<std::string>> blocking::table_column_names(Connection& conn,
                                                              std::string_view table) {
  std::string_view sql;
  if (table == "settings") {
    sql = "PRAGMA table_info(settings)";
  } else if (table == "devices") {
    sql = "PRAGMA table_info(devices)";
  } else if (table == "jobs") {
    sql = "PRAGMA table_info(jobs)";
  } else {
    return Error(fmt::format("unknown table {}", table));
  }
  ORVANE_TRY(Statement stmt, conn.prepare(sql));
  std::vector<std::string> names;
  for (;;) {
    ORVANE_TRY(bool row, stmt.step());
    if (!row) break;
    // Field 1 of a table_info row is the column's name; field 0 is its position.
    ORVANE_TRY(std::string name, read_text(stmt, 1));
    names.push_back(std::move(name));
  }
  return names;
}

// Stops at the first failure and leaves the finished steps in place; a later call goes through all
// of them again. The base schema must come first, as the other steps alter tables it guarantees.
Status blocking::migrate_schema(const Database& db) {
  ORVANE_CHECK(step_base_schema(db));
  ORVANE_CHECK(step_settings_columns(db));
  ORVANE_CHECK(step_device_names(db));
  ORVANE_CHECK(step_device_revocation(db));
  // Must precede the submitter step, whose first events copy completed_pages from `jobs`.
  ORVANE_CHECK(step_page_counts(db));
  ORVANE_CHECK(migrate_job_display_name(db));
  ORVANE_CHECK(migrate_job_submitter(db));
  return {};
}

}  // namespace orvane::database
