/*
 * Formats the Set-Cookie texts for administrator sessions and paired browsers. The cookie
 * functions all go through set_cookie_value, so they share Path=/ and HttpOnly and differ in name,
 * SameSite and lifetime.
 */
#include "auth/cookies.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace orvane::auth {

std::string set_cookie_value(std::string_view name, std::string_view value, bool secure,
                             std::int64_t max_age, std::string_view same_site) {
  std::string text = fmt::format("{}={}; Path=/; HttpOnly; SameSite={}; Max-Age={}", name, value,
                                 same_site, max_age);
  if (secure) text += "; Secure";
  return text;
}

Timestamp admin_session_expiry() { return now_utc() + std::chrono::seconds(ADMIN_SESSION_SECONDS); }

std::string admin_session_cookie(std::string_view token, bool secure, Timestamp expiry) {
  // Whole seconds left, rounded toward zero, never below 0.
  const Timestamp now = now_utc();
  std::int64_t left = expiry.seconds - now.seconds;
  // Drops the second that has only partly remained: from 90.5 s to 100.2 s the difference is 10,
  // but only 9 whole seconds are left.
  if (left > 0 && expiry.nanoseconds < now.nanoseconds) --left;
  return set_cookie_value(ADMIN_COOKIE, token, secure, std::max<std::int64_t>(left, 0), "Strict");
}

std::string cleared_admin_cookie(bool secure) {
  // Name and path have to match those of the session cookie, or the browser would keep the old one
  // beside it.
  return set_cookie_value(ADMIN_COOKIE, "", secure, 0, "Strict");
}

std::string pair_cookie(std::string_view device_token, bool secure) {
  // Lax still sends the cookie when a link on another site opens the page, which Strict would not.
  return set_cookie_value(PAIR_COOKIE, device_token, secure, PAIR_COOKIE_MAX_AGE, "Lax");
}

}  // namespace orvane::auth
