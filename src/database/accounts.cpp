/*
 * Reads administrators and their sessions from the store, and creates the first administrator.
 * Each store function takes the store lock, runs its statement and turns the row into a record
 * through the row readers, which go by column position. A missing row is a success with an empty
 * optional, while a lock, SQL or conversion failure comes back as an error. Tokens are hashed
 * before the lookup, so sessions are matched by hash.
 */
#include "database/accounts.hpp"

#include <fmt/format.h>

#include "database/columns.hpp"
#include "database/tokens.hpp"

namespace orvane::database {

// The indexes follow the column order of the SELECT, so a change to ADMIN_COLUMNS must be matched
// here and in the column list that find_admin_by_session_token writes out by hand.
Result<AdminRecord> admin_from_row(const Statement& row) {
  AdminRecord admin;
  ORVANE_TRY(admin.id, read_uuid(row, 0));
  ORVANE_TRY(admin.username, read_text(row, 1));
  ORVANE_TRY(admin.password_hash, read_text(row, 2));
  ORVANE_TRY(admin.created_at, read_time(row, 3));
  ORVANE_TRY(admin.last_login_at, read_optional_time(row, 4));
  return admin;
}

Result<AdminSessionRecord> admin_session_from_row(const Statement& row) {
  AdminSessionRecord session;
  ORVANE_TRY(session.token_hash, read_text(row, 0));
  ORVANE_TRY(session.admin_id, read_uuid(row, 1));
  ORVANE_TRY(session.created_at, read_time(row, 2));
  ORVANE_TRY(session.expires_at, read_time(row, 3));
  return session;
}

namespace {

// Expects a statement that has not been stepped yet; rows after the first are ignored.
Result<std::optional<AdminRecord>> first_admin(Statement& stmt) {
  ORVANE_TRY(bool found, stmt.step());
  if (!found) return std::optional<AdminRecord>();
  ORVANE_TRY(AdminRecord admin, admin_from_row(stmt));
  return std::optional<AdminRecord>(std::move(admin));
}

// Takes the connection rather than the handle, so that a caller already holding the lock can use
// it. Locking a second time on the same thread would block on the mutex.
Result<bool> any_admin(Connection& conn) {
  ORVANE_TRY(Statement stmt, conn.prepare("SELECT 1 FROM admins LIMIT 1"));
  return stmt.step();
}

}  // namespace

Result<std::optional<AdminRecord>> blocking::find_admin_by_id(const Database& db, const Uuid& id) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(Statement stmt,
             lock->query(fmt::format("SELECT {} FROM admins WHERE id = ?1", ADMIN_COLUMNS),
                         {uuid_text(id)}));
  return first_admin(stmt);
}

Result<bool> blocking::admin_exists(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  return any_admin(*lock);
}

Result<AdminRecord> blocking::create_first_admin(const Database& db, std::string_view username,
                                                 std::string_view password_hash) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  // The check and the insert share one hold of the lock, so two concurrent calls in this process
  // cannot both find the table empty and both insert.
  ORVANE_TRY(bool exists, any_admin(*lock));
  if (exists) return Error(std::string(ADMIN_ALREADY_INITIALIZED));
  AdminRecord admin{new_uuid_v4(), std::string(username), std::string(password_hash), now_utc(),
                    std::nullopt};
  ORVANE_TRY(int changed, lock->execute("INSERT INTO admins(id, username, password_hash, "
                                        "created_at) VALUES(?1, ?2, ?3, ?4)",
                                        {uuid_text(admin.id), admin.username, admin.password_hash,
                                         format_store_time(admin.created_at)}));
  (void)changed;
  return admin;
}

Result<std::optional<AdminRecord>> blocking::find_admin_by_session_token(const Database& db,
                                                                         std::string_view token,
                                                                         Timestamp now) {
  const std::string token_hash = hash_token(token);
  const std::string now_text = format_store_time(now);
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  // The comparison is strict: a session whose expires_at equals now no longer counts. The inner
  // join also gives no row for a session whose administrator is gone.
  ORVANE_TRY(Statement stmt,
             lock->query("SELECT a.id, a.username, a.password_hash, a.created_at, "
                         "a.last_login_at FROM admin_sessions s JOIN admins a ON a.id = "
                         "s.admin_id WHERE s.token_hash = ?1 AND s.expires_at > ?2",
                         {token_hash, now_text}));
  return first_admin(stmt);
}

}  // namespace orvane::database
