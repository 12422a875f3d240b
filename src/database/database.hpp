// The store handle: one SQLite connection shared by the whole process behind
// one mutex, and the opening of the data folder and its database.
//
// Every function of the store that touches SQLite or the disk lives in the
// nested namespace orvane::database::blocking, so that a call from coroutine
// code reads `database::blocking::find_job(...)` and stands out: it must run
// on the blocking pool (runtime::run_blocking), never on an I/O thread. The
// store's types, records and pure rules stay in orvane::database.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "common/error.hpp"
#include "database/sqlite.hpp"

namespace orvane::database {

// The text of the error given by a poisoned store lock.
inline constexpr std::string_view POISONED_LOCK_MESSAGE = "数据库互斥锁已损坏";

inline constexpr std::string_view DATABASE_FILE_NAME = "vivo-server.sqlite3";

// How long a statement waits for a write lock that another connection holds.
inline constexpr int BUSY_TIMEOUT_MS = 5000;
// Every commit waits until the disk has it, unless the status door is told
// that a change need not (status_door.hpp).
inline constexpr std::string_view FULL_DISK_WAIT = "PRAGMA synchronous = FULL";

class Database;
class DatabaseLock;

namespace blocking {
// Waits for the lock; fails with "数据库互斥锁已损坏" when it is poisoned.
Result<DatabaseLock> lock_database(const Database& db);
}  // namespace blocking

namespace detail {
struct DatabaseState {
  Connection connection;
  std::mutex mutex;
  bool poisoned = false;  // guarded by mutex; never cleared
};
}  // namespace detail

// Shared handle to the one connection; copies share the connection and lock.
// The connection closes when the last copy goes.
class Database {
 public:
  Database() = default;
  explicit Database(Connection connection);

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  friend class DatabaseLock;
  friend Result<DatabaseLock> blocking::lock_database(const Database& db);
  std::shared_ptr<detail::DatabaseState> state_;
};

// Exclusive access to the connection while it lives. When the holder leaves
// its scope by an exception, the lock is marked poisoned for good.
class DatabaseLock {
 public:
  DatabaseLock(DatabaseLock&& other) noexcept = default;
  DatabaseLock& operator=(DatabaseLock&&) = delete;
  ~DatabaseLock();

  Connection& connection() noexcept { return state_->connection; }
  Connection* operator->() noexcept { return &state_->connection; }
  Connection& operator*() noexcept { return state_->connection; }

  // Marks the lock as poisoned (what an abnormal end of the holder does).
  void poison() noexcept { state_->poisoned = true; }

 private:
  friend Result<DatabaseLock> blocking::lock_database(const Database& db);
  DatabaseLock(std::shared_ptr<detail::DatabaseState> state, std::unique_lock<std::mutex> lock);

  std::shared_ptr<detail::DatabaseState> state_;
  std::unique_lock<std::mutex> lock_;
  int uncaught_ = 0;
};

// The data folder as opened; shared and never changed.
using DataDir = std::shared_ptr<const std::filesystem::path>;

struct OpenedDatabase {
  Database db;
  DataDir data_dir;
};

namespace blocking {

// Creates and protects the data folder and its "inbox", "prepared" and "tmp",
// opens "vivo-server.sqlite3" (busy timeout 5000 ms, WAL, foreign keys,
// every commit waiting for the disk),
// migrates the schema, imports a legacy data folder once, repairs job file
// paths and sets the database files to 0600.
Result<OpenedDatabase> open_database(const std::filesystem::path& data_dir);

// Permission helpers; the operating system's error is returned unchanged.
Status chmod_private_dir(const std::filesystem::path& path);

Status chmod_private_file(const std::filesystem::path& path);

Status chmod_private_file_if_exists(const std::filesystem::path& path);

}  // namespace blocking

}  // namespace orvane::database
