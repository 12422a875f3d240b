// The Set-Cookie texts of the administrator session and of a paired browser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace orvane::auth {

inline constexpr std::string_view ADMIN_COOKIE = "orvane_admin";
inline constexpr std::string_view PAIR_COOKIE = "orvane_pair";

// A session lasts 30 days from its opening and is never extended.
inline constexpr std::int64_t ADMIN_SESSION_SECONDS = 2592000;
// A paired browser keeps its cookie for 365 days.
inline constexpr std::int64_t PAIR_COOKIE_MAX_AGE = 31536000;

// "name=value; Path=/; HttpOnly; SameSite=<same_site>; Max-Age=<max_age>",
// then "; Secure" when asked for. Name and value go in as they are.
std::string set_cookie_value(std::string_view name, std::string_view value, bool secure,
                             std::int64_t max_age, std::string_view same_site);

// The current time plus 30 days.
Timestamp admin_session_expiry();

// The session cookie: SameSite=Strict and the whole seconds left until
// `expiry` (never below 0) as Max-Age.
std::string admin_session_cookie(std::string_view token, bool secure, Timestamp expiry);

// The session cookie emptied, Max-Age 0: the logout's and the password
// change's answer.
std::string cleared_admin_cookie(bool secure);

// The pairing cookie of a browser: the device token, SameSite=Lax, 365 days.
std::string pair_cookie(std::string_view device_token, bool secure);

}  // namespace orvane::auth
