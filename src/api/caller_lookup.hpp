// Who is calling: the store lookups behind the pairing cookie, the
// administrator's session cookie and the bearer device token.
#pragma once

#include <optional>
#include <string_view>

#include "database/database.hpp"
#include "vivo/caller_identity.hpp"

namespace orvane::api {

inline constexpr std::string_view PAIR_COOKIE = "orvane_pair";
inline constexpr std::string_view ADMIN_COOKIE = "orvane_admin";

// The identity behind the cookie `name` holding `value` (untrimmed).
// "orvane_pair": the enabled, unrevoked device of that token (its last-seen
// time is set); "orvane_admin": the administrator of an unexpired session
// (nothing written). Any other name, no value, no match or a store failure:
// nothing. Blocking: the store work runs on the calling thread (ApiImpl
// runs it on the blocking pool).
std::optional<vivo::CallerIdentity> identify_by_cookie(const database::Database& db,
                                                       std::string_view name,
                                                       std::optional<std::string_view> value);

// The token of an `authorization` value "<bearer> <token>": visible ASCII and
// tabs only, the scheme word "bearer" in any letter case before the first
// blank or tab, the rest trimmed of blanks and tabs (possibly empty).
std::optional<std::string_view> bearer_token(std::string_view header_value);

// The device of the bearer token in `header_value`; never an administrator.
std::optional<vivo::CallerIdentity> identify_by_bearer(
    const database::Database& db, std::optional<std::string_view> header_value);

}  // namespace orvane::api
