/*
 * Stores pairing invitations and the devices paired through them. An invitation is saved under the
 * hash of its code, and exchanging a valid code marks it consumed and creates the device in one
 * transaction. Devices are afterwards listed, renamed, enabled or disabled, and revoked;
 * revocation keeps the row but shuts it out of further updates. Each public function takes the
 * database lock itself, and the two that can change a device's name also copy it to that device's
 * jobs before they commit.
 */
#include "database/pairing_store.hpp"

#include <fmt/format.h>

#include "database/columns.hpp"
#include "database/devices.hpp"
#include "database/tokens.hpp"

namespace orvane::database::blocking {
namespace {

// The jobs of a device carry its current name as their submitter name.
Status refresh_submitter_name(Connection& conn, const std::string& id) {
  // Runs on the caller's connection inside its transaction, so device and jobs change together.
  // The name is read back from the row because the caller's UPDATE chose it in SQL.
  std::string name;
  {
    ORVANE_TRY(Statement stmt, conn.query("SELECT name FROM devices WHERE id = ?1", {id}));
    ORVANE_TRY(bool found, stmt.step());
    if (!found) return Error("配对设备不存在");
    ORVANE_TRY(name, read_text(stmt, 0));
  }
  ORVANE_TRY(int changed, conn.execute("UPDATE jobs SET submitted_by_name = ?2 WHERE "
                                       "submitted_by_kind = 'device' AND submitted_by_id = ?1",
                                       {id, name}));
  (void)changed;
  return {};
}

}  // namespace

Status insert_invitation(const Database& db, std::string_view code, std::string_view server_url,
                         Timestamp expires_at) {
  // Only the hash of the code is stored, so a lookup has to hash the code in the same way.
  const std::string code_hash = hash_token(code);
  ORVANE_TRY(auto lock, lock_database(db));
  // Each new invitation first clears out used and expired ones. Times are compared in their stored
  // form, which must therefore sort in time order. An invitation expiring exactly now counts as
  // expired, matching the strict comparison in the exchange.
  ORVANE_TRY(
      int purged,
      lock->execute("DELETE FROM invitations WHERE expires_at <= ?1 OR consumed_at IS NOT NULL",
                    {format_store_time(now_utc())}));
  (void)purged;
  ORVANE_TRY(int inserted, lock->execute("INSERT INTO invitations(code_hash, server_url, "
                                         "created_at, expires_at) VALUES(?1, ?2, ?3, ?4)",
                                         {code_hash, server_url, format_store_time(now_utc()),
                                          format_store_time(expires_at)}));
  (void)inserted;
  return {};
}

Result<std::optional<std::string>> exchange_invitation_for_device(const Database& db,
                                                                  std::string_view code,
                                                                  const NewDevice& device) {
  // The hashes and the hint are computed before the lock is taken, so that work does not hold up
  // other users of the database.
  const std::string code_hash = hash_token(code);
  const std::string token_hash = hash_token(device.token);
  const std::string token_hint = make_token_hint(device.token);
  ORVANE_TRY(auto lock, lock_database(db));
  ORVANE_TRY(auto transaction, Transaction::begin(*lock));
  std::string server_url;
  {
    ORVANE_TRY(Statement stmt,
               lock->query("SELECT server_url FROM invitations WHERE code_hash = ?1 AND "
                           "consumed_at IS NULL AND expires_at > ?2",
                           {code_hash, format_store_time(now_utc())}));
    ORVANE_TRY(bool found, stmt.step());
    // An unknown, a used and an expired code all give the same empty result, which is not an
    // error. Nothing has been written, so the commit merely ends the transaction.
    if (!found) {
      ORVANE_CHECK(transaction.commit());
      return std::optional<std::string>();
    }
    ORVANE_TRY(server_url, read_text(stmt, 0));
  }
  // The row was found valid under the same lock and transaction, so the hash alone selects it
  // here. If the device insert below fails, the function returns before the commit.
  ORVANE_TRY(int consumed,
             lock->execute("UPDATE invitations SET consumed_at = ?2 WHERE code_hash = ?1",
                           {code_hash, format_store_time(now_utc())}));
  (void)consumed;
  ORVANE_TRY(int inserted,
             lock->execute("INSERT INTO devices(id, name, system_name, token_hash, token_hint, "
                           "enabled, imported, created_at) VALUES(?1, ?2, ?3, ?4, ?5, 1, ?6, ?7)",
                           {uuid_text(device.id), device.name, device.system_name, token_hash,
                            token_hint, false, format_store_time(device.created_at)}));
  (void)inserted;
  ORVANE_CHECK(transaction.commit());
  return std::optional<std::string>(std::move(server_url));
}

Result<std::vector<DeviceRecord>> list_device_records(const Database& db) {
  ORVANE_TRY(auto lock, lock_database(db));
  // The first sort key is 0 for active and 1 for revoked devices, so active ones come first.
  // Within each group the latest activity leads, with the creation time standing in for a device
  // not yet seen: one created yesterday precedes one last seen two days ago.
  ORVANE_TRY(Statement stmt,
             lock->prepare(fmt::format("SELECT {} FROM devices ORDER BY (revoked_at IS NOT NULL), "
                                       "COALESCE(last_seen_at, created_at) DESC",
                                       DEVICE_COLUMNS)));
  std::vector<DeviceRecord> devices;
  for (;;) {
    ORVANE_TRY(bool found, stmt.step());
    if (!found) break;
    ORVANE_TRY(DeviceRecord device, device_from_row(stmt));
    devices.push_back(std::move(device));
  }
  return devices;
}

Result<bool> update_device_record(const Database& db, const Uuid& id,
                                  const std::optional<std::string>& label,
                                  std::optional<bool> enabled) {
  const std::string id_text = uuid_text(id);
  ORVANE_TRY(auto lock, lock_database(db));
  ORVANE_TRY(auto transaction, Transaction::begin(*lock));
  // No label keeps remark and name, an empty label clears the remark, and other text sets both.
  // With system name "PC-7" and remark "Desk", an empty label gives a NULL remark and the name
  // "PC-7"; without a system name the current name stays. No value for enabled keeps the flag.
  ORVANE_TRY(int changed,
             lock->execute("UPDATE devices SET "
                           "remark = CASE WHEN ?2 IS NULL THEN remark WHEN ?2 = '' THEN NULL "
                           "ELSE ?2 END, "
                           "name = CASE WHEN ?2 IS NULL THEN name WHEN ?2 = '' THEN "
                           "COALESCE(system_name, name) ELSE ?2 END, "
                           "enabled = COALESCE(?3, enabled) "
                           "WHERE id = ?1 AND revoked_at IS NULL",
                           {id_text, label, enabled}));
  // Zero means an unknown or revoked device. SQLite counts matched rows even if their values stay
  // the same, so a call that changes nothing on an active device still returns true.
  if (changed == 0) return false;
  ORVANE_CHECK(refresh_submitter_name(*lock, id_text));
  ORVANE_CHECK(transaction.commit());
  return true;
}

Result<bool> report_device_system_name(const Database& db, const Uuid& id, std::string_view name) {
  const std::string id_text = uuid_text(id);
  ORVANE_TRY(auto lock, lock_database(db));
  ORVANE_TRY(auto transaction, Transaction::begin(*lock));
  // The system name is always recorded, but becomes the visible name only without a remark, so a
  // label set by update_device_record survives later reports.
  ORVANE_TRY(int changed,
             lock->execute("UPDATE devices SET system_name = ?2, name = CASE WHEN remark IS NULL "
                           "OR remark = '' THEN ?2 ELSE name END WHERE id = ?1 AND revoked_at IS "
                           "NULL",
                           {id_text, name}));
  if (changed == 0) return false;
  ORVANE_CHECK(refresh_submitter_name(*lock, id_text));
  ORVANE_CHECK(transaction.commit());
  return true;
}

Result<bool> revoke_device_record(const Database& db, const Uuid& id, std::string_view revoked_by) {
  // The source is checked before the lock is taken, so a refused value does not touch the
  // database.
  if (revoked_by != REVOKED_BY_DEVICE && revoked_by != REVOKED_BY_ADMINISTRATOR) {
    return Error(std::string(INVALID_REVOCATION_SOURCE));
  }
  const std::string now = format_store_time(now_utc());
  ORVANE_TRY(auto lock, lock_database(db));
  // The condition on revoked_at makes the first revocation final: a repeat changes no row, returns
  // false and keeps the original time and source. A single statement is atomic, so no explicit
  // transaction is needed.
  ORVANE_TRY(int changed, lock->execute("UPDATE devices SET enabled = 0, revoked_at = ?2, "
                                        "revoked_by = ?3 WHERE id = ?1 AND revoked_at IS NULL",
                                        {uuid_text(id), now, revoked_by}));
  return changed > 0;
}

}  // namespace orvane::database::blocking
