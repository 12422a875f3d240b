// A small RAII layer over the SQLite C API: one connection, statements that
// are prepared when they run and finalised when they go, and a transaction
// guard that rolls back unless committed. Every failure is an orvane::Error
// carrying SQLite's own message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::database {

// One value bound to a numbered parameter (?1, ?2, ...). Texts are copied by
// SQLite when bound, so temporaries are fine for the length of one call.
class SqlValue {
 public:
  enum class Kind { null, integer, text };

  SqlValue(std::nullptr_t) : kind_(Kind::null) {}                  // NOLINT
  SqlValue(std::nullopt_t) : kind_(Kind::null) {}                  // NOLINT
  SqlValue(std::string_view t) : kind_(Kind::text), text_(t) {}    // NOLINT
  SqlValue(const std::string& t) : kind_(Kind::text), text_(t) {}  // NOLINT
  SqlValue(const char* t) : kind_(Kind::text), text_(t) {}         // NOLINT
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  SqlValue(T v) : kind_(Kind::integer), int_(static_cast<std::int64_t>(v)) {}  // NOLINT
  template <class T>
  SqlValue(const std::optional<T>& v) : SqlValue(nullptr) {  // NOLINT
    if (v) *this = SqlValue(*v);
  }

  Kind kind() const noexcept { return kind_; }
  std::int64_t integer() const noexcept { return int_; }
  std::string_view text() const noexcept { return text_; }

 private:
  Kind kind_;
  std::int64_t int_ = 0;
  std::string_view text_;
};

// Storage class of a column value in the current row.
enum class ColumnType { integer, real, text, blob, null };

std::string_view column_type_name(ColumnType type);

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds ?index (1-based).
  Status bind(int index, const SqlValue& value);
  // Binds ?1, ?2, ... in order.
  Status bind_all(std::initializer_list<SqlValue> values);

  // Advances to the next row: true when a row is available, false when done.
  Result<bool> step();

  // Runs the statement to its end, ignoring rows; gives the number of rows changed.
  Result<int> execute();

  // Makes the statement ready to run again, with all parameters unbound.
  void reset();

  // Column access for the current row (0-based).
  int column_count() const;
  std::string column_name(int index) const;
  ColumnType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  // Raw bytes of a text (or blob) column, valid until the next step.
  std::string_view column_bytes(int index) const;

 private:
  Error error() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens (read and write, created when missing) the database file.
  static Result<Connection> open(const std::string& path);

  // Runs one or more statements without parameters.
  Status exec_batch(const std::string& sql);

  Result<Statement> prepare(std::string_view sql);

  // Prepares `sql` and binds `params` to ?1, ?2, ...
  Result<Statement> query(std::string_view sql, std::initializer_list<SqlValue> params = {});

  // Prepares, binds and runs `sql` to its end; gives the number of rows changed.
  Result<int> execute(std::string_view sql, std::initializer_list<SqlValue> params = {});

  Status set_busy_timeout(int milliseconds);

  std::int64_t last_insert_rowid() const;
  bool autocommit() const;

  sqlite3* handle() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// "BEGIN DEFERRED" now; "ROLLBACK" on destruction unless commit() succeeded.
// A failed COMMIT also rolls back.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Status commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  void rollback() noexcept;

  Connection* conn_;
  bool open_ = true;
};

}  // namespace orvane::database
