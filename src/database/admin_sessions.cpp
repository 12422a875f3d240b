/*
 * Handles the stored side of an administrator's login, logout and password change. A login looks
 * up the account by name, and the password hash found there later goes to store_admin_session as
 * proof that the password is still the same. Changing the password replaces that hash and deletes
 * the sessions together, so a login that overlaps it cannot leave a session behind. Tokens are
 * hashed before they reach a statement.
 */
#include "database/admin_sessions.hpp"

#include <fmt/format.h>

#include "database/accounts.hpp"
#include "database/columns.hpp"
#include "database/tokens.hpp"

namespace orvane::database::blocking {

Result<std::optional<AdminRecord>> find_admin_by_username(const Database& db,
                                                          std::string_view username) {
  ORVANE_TRY(auto lock, lock_database(db));
  ORVANE_TRY(Statement stmt,
             lock->query(fmt::format("SELECT {} FROM admins WHERE username = ?1 COLLATE NOCASE",
                                     ADMIN_COLUMNS),
                         {username}));
  ORVANE_TRY(bool found, stmt.step());
  if (!found) return std::optional<AdminRecord>();
  ORVANE_TRY(AdminRecord admin, admin_from_row(stmt));
  return std::optional<AdminRecord>(std::move(admin));
}

Status record_admin_login(const Database& db, const Uuid& admin_id) {
  const std::string now = format_store_time(now_utc());
  ORVANE_TRY(auto lock, lock_database(db));
  // An id that matches no row updates nothing and still counts as success.
  ORVANE_TRY(int changed, lock->execute("UPDATE admins SET last_login_at = ?2 WHERE id = ?1",
                                        {uuid_text(admin_id), now}));
  (void)changed;
  return {};
}

Result<bool> store_admin_session(const Database& db, std::string_view token, const Uuid& admin_id,
                                 std::string_view verified_hash, Timestamp expires_at) {
  // One reading of the clock serves both the purge and created_at.
  const std::string now = format_store_time(now_utc());
  const std::string token_hash = hash_token(token);
  ORVANE_TRY(auto lock, lock_database(db));
  // The bound mirrors the lookup in find_admin_by_session_token, which wants expires_at > now, so
  // for the same time the purge removes no session that the lookup would still accept.
  ORVANE_TRY(int purged, lock->execute("DELETE FROM admin_sessions WHERE expires_at <= ?1", {now}));
  (void)purged;
  // One statement, so the check and the insert are one transaction: a
  // password change commits either before it (nothing is stored) or after it
  // (and then deletes the row).
  ORVANE_TRY(
      int inserted,
      lock->execute(
          "INSERT INTO admin_sessions(token_hash, admin_id, created_at, expires_at) "
          "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM admins "
          "WHERE id = ?2 AND password_hash = ?5)",
          {token_hash, uuid_text(admin_id), now, format_store_time(expires_at), verified_hash}));
  // The SELECT has no FROM of its own and yields one row or none, so the count is 1 when the hash
  // still matches and 0 otherwise.
  return inserted == 1;
}

Status delete_admin_session(const Database& db, std::string_view token) {
  const std::string token_hash = hash_token(token);
  ORVANE_TRY(auto lock, lock_database(db));
  // Deleting an unknown token is a success, so logging out twice does no harm.
  ORVANE_TRY(int deleted,
             lock->execute("DELETE FROM admin_sessions WHERE token_hash = ?1", {token_hash}));
  (void)deleted;
  return {};
}

Result<bool> replace_admin_password(const Database& db, const Uuid& admin_id,
                                    std::string_view password_hash) {
  const std::string id = uuid_text(admin_id);
  ORVANE_TRY(auto lock, lock_database(db));
  // Declared after the lock and therefore destroyed before it: a rollback on an early return still
  // runs while the connection is held.
  ORVANE_TRY(auto transaction, Transaction::begin(*lock));
  ORVANE_TRY(int changed, lock->execute("UPDATE admins SET password_hash = ?2 WHERE id = ?1",
                                        {id, password_hash}));
  if (changed == 0) return false;  // rolled back as the transaction goes
  ORVANE_TRY(int ended, lock->execute("DELETE FROM admin_sessions WHERE admin_id = ?1", {id}));
  (void)ended;
  // Until this succeeds, neither the new hash nor the deletions take effect; a failed commit is
  // returned as an error.
  ORVANE_CHECK(transaction.commit());
  return true;
}

}  // namespace orvane::database::blocking
