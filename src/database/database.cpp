/*
 * Opens the data folder and its SQLite database, and guards the single connection with a mutex.
 * open_database prepares the folders, configures the connection, then migrates, imports and
 * repairs before handing out the handle. From then on callers reach the connection through
 * lock_database, whose DatabaseLock holds the mutex until it is destroyed. An exception that
 * unwinds through a holder poisons the shared state, and every later lock attempt through any copy
 * of the handle fails.
 */
#include "database/database.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "database/fs_util.hpp"
#include "database/legacy_import.hpp"
#include "database/path_repair.hpp"
#include "database/schema.hpp"

namespace orvane::database {

Database::Database(Connection connection) : state_(std::make_shared<detail::DatabaseState>()) {
  state_->connection = std::move(connection);
}

// Stores the number of exceptions in flight at the start, not just whether there is one. A lock
// taken by a destructor during unwinding starts at 1 and ends at 1, which is no poisoning; a
// further exception makes it 2 and poisons.
DatabaseLock::DatabaseLock(std::shared_ptr<detail::DatabaseState> state,
                           std::unique_lock<std::mutex> lock)
    : state_(std::move(state)), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}

// A moved-from lock owns nothing and has no state, hence the owns_lock test first. The body runs
// before the members are destroyed, so the flag is written while the mutex is still held.
DatabaseLock::~DatabaseLock() {
  // A holder that unwinds through an exception left the connection in an
  // unknown state: nobody may use it again.
  if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) state_->poisoned = true;
}

Result<DatabaseLock> blocking::lock_database(const Database& db) {
  if (!db.state_) return Error("database handle is not open");
  std::unique_lock<std::mutex> lock(db.state_->mutex);
  // Read only once the mutex is held, because the flag is guarded by it. Returning here releases
  // the mutex again.
  if (db.state_->poisoned) return Error(std::string(POISONED_LOCK_MESSAGE));
  return DatabaseLock(db.state_, std::move(lock));
}

Status blocking::chmod_private_dir(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0700) != 0) return detail::os_error(errno);
  return {};
}

Status blocking::chmod_private_file(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) return detail::os_error(errno);
  return {};
}

Status blocking::chmod_private_file_if_exists(const std::filesystem::path& path) {
  if (!blocking::path_exists(path)) return {};
  return blocking::chmod_private_file(path);
}

namespace {

// In WAL mode SQLite keeps recent writes in "-wal" and its shared index in "-shm" beside the
// database. Either may be absent, so only the main file is required to exist.
Status protect_database_files(const std::filesystem::path& db_path) {
  ORVANE_CHECK(blocking::chmod_private_file(db_path));
  ORVANE_CHECK(blocking::chmod_private_file_if_exists(db_path.string() + "-wal"));
  ORVANE_CHECK(blocking::chmod_private_file_if_exists(db_path.string() + "-shm"));
  return {};
}

Status set_pragma(Connection& conn, std::string_view sql) {
  // journal_mode answers with a row; step through whatever comes back.
  ORVANE_TRY(Statement stmt, conn.prepare(sql));
  ORVANE_TRY(int changed, stmt.execute());
  (void)changed;
  return {};
}

}  // namespace

Result<OpenedDatabase> blocking::open_database(const std::filesystem::path& data_dir) {
  const auto inbox = data_dir / "inbox";
  const auto prepared = data_dir / "prepared";
  const auto tmp = data_dir / "tmp";

  ORVANE_CHECK(blocking::create_dir_all(data_dir));
  for (const auto& dir : {inbox, prepared, tmp}) ORVANE_CHECK(blocking::create_dir_all(dir));
  for (const auto& dir : {data_dir, inbox, prepared, tmp})
    ORVANE_CHECK(blocking::chmod_private_dir(dir));

  const auto db_path = data_dir / DATABASE_FILE_NAME;
  ORVANE_TRY(Connection conn, Connection::open(db_path.string()));
  ORVANE_CHECK(conn.set_busy_timeout(BUSY_TIMEOUT_MS));
  ORVANE_CHECK(set_pragma(conn, "PRAGMA journal_mode = WAL"));
  ORVANE_CHECK(set_pragma(conn, "PRAGMA foreign_keys = ON"));
  ORVANE_CHECK(set_pragma(conn, FULL_DISK_WAIT));
  ORVANE_CHECK(protect_database_files(db_path));

  OpenedDatabase opened{Database(std::move(conn)),
                        std::make_shared<const std::filesystem::path>(data_dir)};

  // The order matters: the import runs against the migrated schema, and the path repair follows
  // the import so that it can reach imported jobs too.
  ORVANE_CHECK(blocking::migrate_schema(opened.db));
  ORVANE_CHECK(blocking::import_legacy_data(opened.db, data_dir));
  ORVANE_TRY(std::size_t repaired, blocking::repair_job_paths(opened.db, data_dir));
  if (repaired > 0) {
    log::info(log::DATABASE, "已修复迁移后的打印任务文件路径",
              {{"jobs", std::to_string(repaired)}});
  }
  // Repeated because the steps above write to the database, and SQLite may have created the side
  // files since the first call.
  ORVANE_CHECK(protect_database_files(db_path));
  return opened;
}

}  // namespace orvane::database
