// Who is calling: the store lookups behind the pairing cookie, the
// administrator's session cookie and the bearer device token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/cookies.hpp"
#include "database/database.hpp"
#include "vivo/call.hpp"
#include "vivo/caller_identity.hpp"

namespace orvane::api {

using auth::ADMIN_COOKIE;
using auth::PAIR_COOKIE;

// The identity behind the cookie `name` holding `value` (untrimmed).
// "orvane_pair": the enabled, unrevoked device of that token (its last-seen
// time is set as far as the store takes it); "orvane_admin": the
// administrator of an unexpired session (nothing written). Any other name,
// no value or no match: nothing. A store that cannot be read is an error of
// kind store_unavailable: the credential may be good, so the caller is not
// known. Blocking: the store work runs on the calling thread (ApiImpl runs it
// on the blocking pool).
Result<std::optional<vivo::CallerIdentity>> identify_by_cookie(
    const database::Database& db, std::string_view name, std::optional<std::string_view> value);

// The token of an `authorization` value "<bearer> <token>": visible ASCII and
// tabs only, the scheme word "bearer" in any letter case before the first
// blank or tab, the rest trimmed of blanks and tabs (possibly empty).
std::optional<std::string_view> bearer_token(std::string_view header_value);

// The device of the bearer token in `header_value`; never an administrator.
// Errors as identify_by_cookie.
Result<std::optional<vivo::CallerIdentity>> identify_by_bearer(
    const database::Database& db, std::optional<std::string_view> header_value);

// The name under which the caps of a credential are counted: the device (an
// app, a paired browser), or one session of the administrator (its cookie's
// token, hashed). For a call whose caller is established.
std::string credential_holder(const vivo::Call& call);

// credential_holder() of a paired device.
std::string device_holder(const Uuid& device_id);

}  // namespace orvane::api
