// The administrator's login, sessions and password change in the store.
// Every function locks the store for its own statements: call them on the
// blocking pool.
#pragma once

#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/records.hpp"

namespace orvane::database::blocking {

// The administrator whose user name equals `username` without regard to
// ASCII letter case (the first such row), or none.
Result<std::optional<AdminRecord>> find_admin_by_username(const Database& db,
                                                          std::string_view username);

// Sets the administrator's last login time to now.
Status record_admin_login(const Database& db, const Uuid& admin_id);

// Under one hold of the lock: removes every session that has expired by now
// (of any administrator), then stores the new session by the hash of its
// token, in the same statement that checks that `verified_hash` is still the
// administrator's password hash. False (no session stored) when it is not:
// the password changed after the login read it, and that change ended every
// session, this one included. A failed insert leaves the purge done.
Result<bool> store_admin_session(const Database& db, std::string_view token, const Uuid& admin_id,
                                 std::string_view verified_hash, Timestamp expires_at);

// Ends the session of this token, if there is one.
Status delete_admin_session(const Database& db, std::string_view token);

// In one transaction: the new password hash, and every session of the
// administrator deleted. False (nothing changed) when no administrator has
// that id.
Result<bool> replace_admin_password(const Database& db, const Uuid& admin_id,
                                    std::string_view password_hash);

}  // namespace orvane::database::blocking
