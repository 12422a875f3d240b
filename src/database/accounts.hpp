// The administrator account and its sessions.
#pragma once

#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/records.hpp"

namespace orvane::database {

inline constexpr std::string_view ADMIN_ALREADY_INITIALIZED = "管理员已经初始化";

// A row selected with ADMIN_COLUMNS.
Result<AdminRecord> admin_from_row(const Statement& row);

// A row selected with ADMIN_SESSION_COLUMNS.
Result<AdminSessionRecord> admin_session_from_row(const Statement& row);

namespace blocking {

Result<std::optional<AdminRecord>> find_admin_by_id(const Database& db, const Uuid& id);

Result<bool> admin_exists(const Database& db);

// Creates the administrator unless one exists ("管理员已经初始化").
Result<AdminRecord> create_first_admin(const Database& db, std::string_view username,
                                       std::string_view password_hash);

// The administrator of the session whose token hashes to a stored session
// that expires after `now` (stored texts compared). Writes nothing.
Result<std::optional<AdminRecord>> find_admin_by_session_token(const Database& db,
                                                               std::string_view token,
                                                               Timestamp now);

}  // namespace blocking

}  // namespace orvane::database
