#include "database/devices.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/log_limit.hpp"
#include "common/time.hpp"
#include "database/columns.hpp"
#include "database/tokens.hpp"

namespace orvane::database {

Result<DeviceRecord> device_from_row(const Statement& row) {
  DeviceRecord device;
  ORVANE_TRY(device.id, read_uuid(row, 0));
  ORVANE_TRY(device.name, read_text(row, 1));
  ORVANE_TRY(device.system_name, read_optional_text(row, 2));
  ORVANE_TRY(device.remark, read_optional_text(row, 3));
  ORVANE_TRY(device.enabled, read_bool(row, 4));
  ORVANE_TRY(device.imported, read_bool(row, 5));
  ORVANE_TRY(device.token_hint, read_optional_text(row, 6));
  ORVANE_TRY(device.created_at, read_time(row, 7));
  ORVANE_TRY(device.last_seen_at, read_optional_time(row, 8));
  ORVANE_TRY(device.revoked_at, read_optional_time(row, 9));
  ORVANE_TRY(device.revoked_by, read_optional_text(row, 10));
  return device;
}

Result<InvitationRecord> invitation_from_row(const Statement& row) {
  InvitationRecord invitation;
  ORVANE_TRY(invitation.code_hash, read_text(row, 0));
  ORVANE_TRY(invitation.server_url, read_text(row, 1));
  ORVANE_TRY(invitation.created_at, read_time(row, 2));
  ORVANE_TRY(invitation.expires_at, read_time(row, 3));
  ORVANE_TRY(invitation.consumed_at, read_optional_time(row, 4));
  return invitation;
}

namespace {

// A store that refuses writes (a full disk, a write lock held elsewhere) must
// not turn every request of every device into a warning.
constexpr std::chrono::minutes SEEN_WARNING_PERIOD{1};

// Sets the device's last-seen time, as far as the store takes it: a device
// whose sighting cannot be written is still the caller. Whoever holds the
// store's write lock from outside is not waited for (every request of the
// device would wait the busy timeout, holding the store's lock meanwhile).
void mark_seen(DatabaseLock& lock, const DeviceRecord& device, Timestamp now) {
  Status written = lock->set_busy_timeout(0);
  if (written) {
    auto changed = lock->execute("UPDATE devices SET last_seen_at = ?2 WHERE id = ?1",
                                 {uuid_text(device.id), format_store_time(now)});
    if (!changed) written = std::move(changed).error();
  }
  // Without its wait the connection would fail every other writer at once.
  Status restored = lock->set_busy_timeout(BUSY_TIMEOUT_MS);
  if (written && !restored) written = std::move(restored);
  if (written) return;
  static log::WarningLimit limit(SEEN_WARNING_PERIOD);
  const auto held_back = limit.admit(std::chrono::steady_clock::now());
  if (!held_back) return;
  log::warn(log::DATABASE, "无法记录配对设备的最近使用时间",
            {{"device", uuid_text(device.id)},
             {"error", written.error().message()},
             {"held_back", std::to_string(*held_back)}});
}

Result<std::optional<DeviceRecord>> first_device(Statement& stmt) {
  ORVANE_TRY(bool found, stmt.step());
  if (!found) return std::optional<DeviceRecord>();
  ORVANE_TRY(DeviceRecord device, device_from_row(stmt));
  return std::optional<DeviceRecord>(std::move(device));
}
}  // namespace

Result<std::optional<DeviceRecord>> blocking::find_device_by_id(const Database& db,
                                                                const Uuid& id) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(Statement stmt,
             lock->query(fmt::format("SELECT {} FROM devices WHERE id = ?1", DEVICE_COLUMNS),
                         {uuid_text(id)}));
  return first_device(stmt);
}

Result<std::optional<DeviceRecord>> blocking::find_device_by_token(const Database& db,
                                                                   std::string_view token) {
  const std::string token_hash = hash_token(token);
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  std::optional<DeviceRecord> device;
  {
    ORVANE_TRY(Statement stmt,
               lock->query(fmt::format("SELECT {} FROM devices WHERE token_hash = ?1 AND enabled "
                                       "= 1 AND revoked_at IS NULL",
                                       DEVICE_COLUMNS),
                           {token_hash}));
    ORVANE_TRY(device, first_device(stmt));
  }
  if (!device) return device;
  const Timestamp now = now_utc();
  const auto& seen = device->last_seen_at;
  if (seen && *seen <= now && now - SEEN_WRITE_INTERVAL < *seen) return device;
  mark_seen(lock, *device, now);
  return device;
}

}  // namespace orvane::database
