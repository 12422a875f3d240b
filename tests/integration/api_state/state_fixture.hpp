// A real store in a fresh temporary folder, with helpers that write rows
// directly, and a way to run coroutines to their end.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/log.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/tokens.hpp"
#include "vivo/vivo_api.hpp"
#include "vivo/write_response.hpp"

namespace orvane::api::testing {

namespace asio = boost::asio;

// Runs the awaitable on `io` until it has finished, other work included.
template <class T>
T run_to_end(asio::io_context& io, asio::awaitable<T> task) {
  // Empty until the coroutine has completed, so it is both the place for the result and the sign
  // to stop looping; T needs no default constructor. An exception thrown by the task is dropped by
  // `detached` and leaves this empty, so it ends in the same runtime_error once the 10 s are over.
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!out && std::chrono::steady_clock::now() < deadline) {
    // Runs at most one handler and waits no longer than 10 ms for it, so the result and the
    // deadline are looked at between handlers.
    io.run_one_for(std::chrono::milliseconds(10));
  }
  if (!out) throw std::runtime_error("coroutine did not finish");
  return std::move(*out);
}

// An operation run to its end, a refusal written as the JSON error variant
// that the HTTP layer sends; an error stays an error.
inline Result<vivo::ApiResponse> run_operation(asio::io_context& io, vivo::ApiResult operation) {
  auto result = run_to_end(io, std::move(operation));
  if (result) return std::move(result).value();
  Failure failure = std::move(result).error();
  // The Error is asked for first; the refusal is dereferenced only when there is none.
  if (Error* error = failure.error()) return std::move(*error);
  return vivo::json_refusal(std::move(*failure.refusal()));
}

// The clock the code under test reads, fixed by the tests.
inline Timestamp fixed_now{};
// Reads the variable anew on each call, so a test can move the time by assigning fixed_now without
// installing the clock again.
inline Timestamp fixed_clock() { return fixed_now; }
// The time is set before the function is installed, so the code under test cannot read the initial
// value of fixed_now in between.
inline void fix_clock(Timestamp at) {
  fixed_now = at;
  set_clock_for_tests(&fixed_clock);
}

// GoogleTest makes a new object for each test, so folder, database and captured log start fresh. A
// derived fixture calls this SetUp before its own steps, which need db_ and data_dir_, and this
// TearDown after them.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-state-XXXXXX").string();
    // mkdtemp replaces the six X's in place, which is why it gets the string's own buffer;
    // afterwards `pattern` is the real path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto opened = database::blocking::open_database(dir_ / "data");
    ASSERT_TRUE(opened.ok()) << opened.error().report();
    db_ = opened->db;
    data_dir_ = opened->data_dir;
    // The log keeps writing into this member through the pointer, so TearDown has to detach it
    // before the object goes.
    log::set_capture(&log_lines_);
  }

  void TearDown() override {
    log::set_capture(nullptr);
    set_clock_for_tests(nullptr);
    // Gives up the fixture's own handle before the folder with the database file is removed.
    db_ = database::Database();
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(dir_, ignored);
  }

  // A failed ASSERT returns from this helper only: the test is marked as failed but goes on with
  // its next line.
  void exec(const std::string& sql, std::initializer_list<database::SqlValue> params = {}) {
    auto lock = database::blocking::lock_database(db_);
    ASSERT_TRUE(lock.ok());
    auto done = lock->connection().execute(sql, params);
    ASSERT_TRUE(done.ok()) << done.error().report();
  }

  // A text column of one row, or nothing for NULL / no row.
  std::optional<std::string> text(const std::string& sql,
                                  std::initializer_list<database::SqlValue> params = {}) {
    auto lock = database::blocking::lock_database(db_);
    auto statement = lock->connection().query(sql, params);
    EXPECT_TRUE(statement.ok()) << statement.error().report();
    if (!statement.ok()) return std::nullopt;
    auto row = statement->step();
    if (!row.ok() || !*row || statement->column_type(0) == database::ColumnType::null) {
      return std::nullopt;
    }
    // Copied while statement and lock are still held, as SQLite's column memory does not outlive
    // the current row.
    return std::string(statement->column_bytes(0));
  }

  // Gives -1 when the query fails or has no row, which a real count of 0 cannot be mistaken for.
  long long count(const std::string& sql, std::initializer_list<database::SqlValue> params = {}) {
    auto lock = database::blocking::lock_database(db_);
    auto statement = lock->connection().query(sql, params);
    EXPECT_TRUE(statement.ok()) << statement.error().report();
    if (!statement.ok()) return -1;
    auto row = statement->step();
    if (!row.ok() || !*row) return -1;
    return statement->column_int64(0);
  }

  // ?5 is used twice, so a new job has the same creation and update time. Only the row is written;
  // the file named as its source is not created.
  void insert_job(const std::string& id, const std::string& status,
                  std::optional<std::string> request_id, const std::string& created_at) {
    exec(
        "INSERT INTO jobs (id, original_name, source_path, mime_type, size, printer, media, "
        "sides, fit_to_page, color, copies, status, status_message, request_id, created_at, "
        "updated_at) VALUES (?1, 'a.pdf', ?2, 'application/pdf', 10, 'P', 'A4', 'one-sided', 0, "
        "0, 1, ?3, 'msg', ?4, ?5, ?5)",
        {id, (dir_ / "data/inbox/a.pdf").string(), status, request_id, created_at});
  }

  // The table holds just the hash; the test keeps the plain token and sends that as the
  // credential.
  Uuid insert_device(const std::string& token, bool enabled = true) {
    const Uuid id = new_uuid_v4();
    exec(
        "INSERT INTO devices (id, name, token_hash, enabled, created_at) "
        "VALUES (?1, 'phone', ?2, ?3, '2024-01-01T00:00:00+00:00')",
        {id.to_string(), database::hash_token(token), enabled ? 1 : 0});
    return id;
  }

  // Writes two rows, the administrator and a session pointing to it, and returns the
  // administrator's id. The creation times are fixed, so only expires_at decides how long the
  // session lasts.
  Uuid insert_admin_session(const std::string& token, Timestamp expires_at,
                            const std::string& username = "admin") {
    const Uuid id = new_uuid_v4();
    exec(
        "INSERT INTO admins (id, username, password_hash, created_at) "
        "VALUES (?1, ?2, 'hash', '2024-01-01T00:00:00+00:00')",
        {id.to_string(), username});
    exec(
        "INSERT INTO admin_sessions (token_hash, admin_id, created_at, expires_at) "
        "VALUES (?1, ?2, '2024-01-01T00:00:00+00:00', ?3)",
        {database::hash_token(token), id.to_string(), format_store_time(expires_at)});
    return id;
  }

  // An element is a whole log entry, which may itself contain line breaks, such as an error with
  // its list of causes.
  std::vector<std::string> lines_with(std::string_view needle) const {
    std::vector<std::string> found;
    for (const auto& line : log_lines_) {
      if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  std::filesystem::path dir_;
  database::Database db_;
  database::DataDir data_dir_;
  std::vector<std::string> log_lines_;
};

}  // namespace orvane::api::testing
