// The administrator's password hash: Argon2id in the PHC string form, and
// its verification. Both compute one Argon2 hash (about 19 MiB and tens of
// milliseconds): call them on the blocking pool, through PasswordWork.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvane::auth {

// "$argon2id$v=19$m=19456,t=2,p=1$" + 22 characters of salt + "$" + 43 of hash.
inline constexpr std::string_view PASSWORD_HASH_PREFIX = "$argon2id$v=19$m=19456,t=2,p=1$";
inline constexpr unsigned PASSWORD_MEMORY_KIB = 19456;
inline constexpr unsigned PASSWORD_PASSES = 2;
inline constexpr unsigned PASSWORD_LANES = 1;

// A hash of the same cost whose password nobody knows: verified when a login
// names no administrator, so that the answer takes as long as a wrong password.
inline constexpr std::string_view DUMMY_PASSWORD_HASH =
    "$argon2id$v=19$m=19456,t=2,p=1$NTRxM210WFl2WlVKVUx4$"
    "4clg2X+u8O4vmmnQ0VhX1EFoH5/DsXeS8ZqHUzVJGc8";

// Argon2id (version 0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes) of the
// password's bytes as given, with 16 fresh random salt bytes, as a PHC string.
// Fails with "无法生成管理员密码摘要: {}".
Result<std::string> hash_admin_password(std::string_view password);

// Whether the password matches a stored PHC string of argon2d, argon2i or
// argon2id (version 16 or 19, any valid parameters, optional associated
// data). A malformed or unsupported string gives false, as does a failed
// computation; the hash bytes are compared in constant time.
bool verify_admin_password(std::string_view password, std::string_view phc);

}  // namespace orvane::auth
