// Paired devices and invitations.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/records.hpp"

namespace orvane::database {

// A row selected with DEVICE_COLUMNS.
Result<DeviceRecord> device_from_row(const Statement& row);

// A row selected with INVITATION_COLUMNS.
Result<InvitationRecord> invitation_from_row(const Statement& row);

namespace blocking {

// The device with this id, whatever its state, or none.
Result<std::optional<DeviceRecord>> find_device_by_id(const Database& db, const Uuid& id);

// How stale a device's last_seen_at may grow before a lookup writes it
// again. The page shows it to the minute, and a device that calls again and
// again must not cost the shared store a synced write per request.
inline constexpr std::chrono::seconds SEEN_WRITE_INTERVAL{60};

// The enabled, unrevoked device holding this token, as read before its
// last_seen_at is set to now (when it is unset, SEEN_WRITE_INTERVAL old or
// more, or later than now); none when there is no such device. The
// last-seen write is best effort: a store that refuses it (a full disk, a
// write lock held elsewhere, not waited for) still gives the device, with a
// WARN at most once a minute. An error means the device could not be read.
Result<std::optional<DeviceRecord>> find_device_by_token(const Database& db,
                                                         std::string_view token);

}  // namespace blocking

}  // namespace orvane::database
