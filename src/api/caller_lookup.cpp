/*
 * Turns a cookie or a bearer header into the identity of a device or an administrator, and names
 * the holder that invitation quotas are counted against. Pairing cookies and bearer tokens share
 * one device lookup, while the administrator's cookie is looked up as a session at the current
 * time. An empty optional means that the credential identifies nobody; an error means that the
 * store could not tell. The lookups block, so they belong on the blocking pool.
 */
#include "api/caller_lookup.hpp"

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "database/accounts.hpp"
#include "database/devices.hpp"
#include "database/tokens.hpp"

namespace orvane::api {
namespace {

using Lookup = Result<std::optional<vivo::CallerIdentity>>;

// Whatever kept the store from answering, the credential is left unchecked.
Error unchecked(Error error) {
  // The kind marks the failure as the store's, so that it is not taken for a rejected credential.
  return std::move(error).context("无法核对调用者身份").of_kind(ErrorKind::store_unavailable);
}

Lookup device_of_token(const database::Database& db, std::string_view token) {
  auto found = database::blocking::find_device_by_token(db, token);
  if (!found) return unchecked(std::move(found).error());
  if (!*found) return std::optional<vivo::CallerIdentity>();
  return std::optional(vivo::CallerIdentity::device((*found)->id));
}

}  // namespace

Lookup identify_by_cookie(const database::Database& db, std::string_view name,
                          std::optional<std::string_view> value) {
  const std::optional<vivo::CallerIdentity> nobody;
  if (name != PAIR_COOKIE && name != ADMIN_COOKIE) return nobody;
  if (!value) return nobody;
  if (name == PAIR_COOKIE) return device_of_token(db, *value);

  auto found = database::blocking::find_admin_by_session_token(db, *value, now_utc());
  if (!found) return unchecked(std::move(found).error());
  if (!*found) return nobody;
  return std::optional(vivo::CallerIdentity::admin((*found)->id));
}

std::optional<std::string_view> bearer_token(std::string_view header_value) {
  for (const char c : header_value) {
    const auto byte = static_cast<unsigned char>(c);
    // Only tabs and printable ASCII pass; one other byte voids the whole header.
    if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
  }
  std::size_t split = 0;
  while (split < header_value.size() && !is_blank(header_value[split])) ++split;
  if (split == header_value.size()) return std::nullopt;
  if (!ascii_iequals(header_value.substr(0, split), "bearer")) return std::nullopt;

  // For "Bearer  abc", `split` is 6, the rest is " abc" and the token is "abc". "Bearer" alone has
  // already been turned away above.
  return trim_blanks(header_value.substr(split + 1));
}

Lookup identify_by_bearer(const database::Database& db,
                          std::optional<std::string_view> header_value) {
  const std::optional<vivo::CallerIdentity> nobody;
  if (!header_value) return nobody;
  const auto token = bearer_token(*header_value);
  if (!token) return nobody;
  return device_of_token(db, *token);
}

std::string credential_holder(const vivo::Call& call) {
  if (call.caller->is_admin()) {
    // Keyed by the token's hash, so the holder text does not carry the session token itself.
    return "session " + database::hash_token(call.cookies.get(ADMIN_COOKIE).value_or(""));
  }
  return device_holder(call.caller->id);
}

// exchange_invitation builds its holder here too, so a new device has the same key there as in its
// own later calls.
std::string device_holder(const Uuid& device_id) { return "device " + device_id.to_string(); }

}  // namespace orvane::api
