// Invitations and the paired devices' changes in the store. Every function
// locks the store for its own statements: call them on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/records.hpp"

namespace orvane::database::blocking {

inline constexpr std::string_view REVOKED_BY_DEVICE = "device";
inline constexpr std::string_view REVOKED_BY_ADMINISTRATOR = "administrator";
inline constexpr std::string_view INVALID_REVOCATION_SOURCE = "解除来源无效";

// Under one hold of the lock, as two statements: removes every invitation
// that has expired or been exchanged by now, then stores the new one by the
// hash of its code.
Status insert_invitation(const Database& db, std::string_view code, std::string_view server_url,
                         Timestamp expires_at);

// The device an exchange creates; the token itself is stored only as its
// hash and its hint.
struct NewDevice {
  Uuid id;
  std::string name;
  std::optional<std::string> system_name;
  std::string token;
  Timestamp created_at;
};

// In one transaction: finds the live invitation of `code` (not exchanged,
// expiring after now), marks it exchanged and inserts the device. Gives the
// invitation's server address, or none (nothing changed) when there is no
// live invitation of that code. A failure changes nothing: the invitation
// stays live. Of concurrent exchanges of one code exactly one succeeds.
Result<std::optional<std::string>> exchange_invitation_for_device(const Database& db,
                                                                  std::string_view code,
                                                                  const NewDevice& device);

// Every device: those not revoked first, each group most recently seen first.
Result<std::vector<DeviceRecord>> list_device_records(const Database& db);

// In one transaction, on a device that is not revoked: the administrator's
// label (none: unchanged; "": removed, the name falls back to the system
// name; otherwise remark and name) and the enabled flag (none: unchanged),
// then the submitter name of the device's jobs set to its name. False
// (nothing changed) when no such device.
Result<bool> update_device_record(const Database& db, const Uuid& id,
                                  const std::optional<std::string>& label,
                                  std::optional<bool> enabled);

// In one transaction, on a device that is not revoked: the reported system
// name, which also becomes the name while the device has no remark, then the
// submitter name of its jobs set to its name. False when no such device.
Result<bool> report_device_system_name(const Database& db, const Uuid& id, std::string_view name);

// Marks an unrevoked device revoked (and disabled) by "device" or
// "administrator"; any other source fails with "解除来源无效" before the
// store is touched. False when no unrevoked device has that id.
Result<bool> revoke_device_record(const Database& db, const Uuid& id, std::string_view revoked_by);

}  // namespace orvane::database::blocking
