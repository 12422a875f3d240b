/*
 * Wraps SQLite handles in movable owners and turns result codes into errors with a kind that
 * callers can act on. A Connection prepares a Statement, parameters are bound, and the SQL runs
 * only when the statement is stepped. The Statement keeps a plain pointer to the connection for
 * messages and change counts. A Transaction borrows a Connection and ends by commit or, failing
 * that, by a rollback in its destructor.
 */
#include "database/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace orvane::database {

namespace {

// A store that is busy, locked or failing at its I/O may answer again soon;
// one on a full disk answers once there is space again.
ErrorKind kind_of(int rc) {
  // The low byte is the primary code; extended codes add detail above it. SQLITE_BUSY_SNAPSHOT,
  // 517, becomes 517 & 0xff = 5, which is SQLITE_BUSY.
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_PROTOCOL:
    case SQLITE_CANTOPEN:
      return ErrorKind::store_unavailable;
    case SQLITE_FULL:
      return ErrorKind::no_space;
    default:
      return ErrorKind::other;
  }
}

Error sqlite_error(sqlite3* db, int rc) {
  // sqlite3_errmsg describes the connection's latest call, so it is used only when its code
  // matches; otherwise the general text for the code is taken.
  const char* text =
      db != nullptr && sqlite3_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(text).of_kind(kind_of(rc));
}

}  // namespace

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::integer:
      return "integer";
    case ColumnType::real:
      return "real";
    case ColumnType::text:
      return "text";
    case ColumnType::blob:
      return "blob";
    case ColumnType::null:
      return "null";
  }
  return "unknown";
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Error Statement::error() const { return sqlite_error(db_, sqlite3_errcode(db_)); }

Status Statement::bind(int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  switch (value.kind()) {
    case SqlValue::Kind::null:
      rc = sqlite3_bind_null(stmt_, index);
      break;
    case SqlValue::Kind::integer:
      rc = sqlite3_bind_int64(stmt_, index, value.integer());
      break;
    case SqlValue::Kind::text:
      rc = sqlite3_bind_text64(stmt_, index, value.text().data(), value.text().size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
  }
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return {};
}

Status Statement::bind_all(std::initializer_list<SqlValue> values) {
  int index = 1;
  for (const auto& value : values) ORVANE_CHECK(bind(index++, value));
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(db_, rc);
}

Result<int> Statement::execute() {
  for (;;) {
    // Rows are drained because the statement is complete only at its end. The count belongs to the
    // latest INSERT, UPDATE or DELETE on the connection, so after a SELECT it is an older number.
    ORVANE_TRY(bool row, step());
    if (!row) break;
  }
  return sqlite3_changes(db_);
}

void Statement::reset() {
  // sqlite3_reset keeps the bindings, hence the second call. Its result repeats the error of the
  // last step, which step() has already returned.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

// Ask for the type before calling column_bytes: reading a number as text converts it, and the
// reported type is undefined afterwards.
ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return ColumnType::integer;
    case SQLITE_FLOAT:
      return ColumnType::real;
    case SQLITE_TEXT:
      return ColumnType::text;
    case SQLITE_BLOB:
      return ColumnType::blob;
    default:
      return ColumnType::null;
  }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string_view Statement::column_bytes(int index) const {
  // The text call comes first because it may convert the value; the size is then that of the
  // converted UTF-8 text.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(size)};
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// sqlite3_close_v2 defers the closing while statements remain, so a Statement may be destroyed
// after its Connection.
Connection::~Connection() { sqlite3_close_v2(db_); }

Result<Connection> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own lock, so callers must keep two threads from using the
  // connection at once.
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(db);  // closes a half-opened handle on failure
  if (rc != SQLITE_OK) return sqlite_error(db, rc);
  sqlite3_extended_result_codes(db, 0);
  return conn;
}

Status Connection::exec_batch(const std::string& sql) {
  char* message = nullptr;
  // Stops at the first failing statement; earlier ones keep their effect unless a transaction
  // surrounds them. SQLite allocates the message, which is freed only after the error is built.
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error error = Error(message != nullptr ? message : sqlite3_errstr(rc)).of_kind(kind_of(rc));
    sqlite3_free(message);
    return error;
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is compiled, as the tail is not asked for; use exec_batch
  // for several.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return sqlite_error(db_, rc);
  }
  return Statement(db_, stmt);
}

Result<Statement> Connection::query(std::string_view sql, std::initializer_list<SqlValue> params) {
  ORVANE_TRY(Statement stmt, prepare(sql));
  ORVANE_CHECK(stmt.bind_all(params));
  return stmt;
}

Result<int> Connection::execute(std::string_view sql, std::initializer_list<SqlValue> params) {
  ORVANE_TRY(Statement stmt, query(sql, params));
  return stmt.execute();
}

Status Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
  // DEFERRED takes no lock yet, so a busy store can show up at the first read or write instead.
  // The guard keeps a pointer to conn, which must stay in place until the guard ends.
  ORVANE_CHECK(conn.exec_batch("BEGIN DEFERRED"));
  return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(other.conn_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  if (open_) rollback();
}

void Transaction::rollback() noexcept {
  open_ = false;
  // A failed COMMIT may already have ended the transaction.
  if (!conn_->autocommit()) (void)conn_->exec_batch("ROLLBACK");
}

Status Transaction::commit() {
  if (!open_) return Error("transaction is no longer open");
  auto status = conn_->exec_batch("COMMIT");
  // A COMMIT refused as busy leaves the transaction open, so it is rolled back here and a retry
  // must repeat all of its work. The error returned is that of the COMMIT.
  if (!status) {
    rollback();
    return status;
  }
  open_ = false;
  return {};
}

}  // namespace orvane::database
