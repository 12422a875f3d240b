#include "api/caller_lookup.hpp"

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "database/accounts.hpp"
#include "database/devices.hpp"

namespace orvane::api {
namespace {

std::optional<vivo::CallerIdentity> device_of_token(const database::Database& db,
                                                    std::string_view token) {
  auto found = database::blocking::find_device_by_token(db, token);
  if (!found || !*found) return std::nullopt;  // store failures count as unknown
  return vivo::CallerIdentity::device((*found)->id);
}

}  // namespace

std::optional<vivo::CallerIdentity> identify_by_cookie(const database::Database& db,
                                                       std::string_view name,
                                                       std::optional<std::string_view> value) {
  if (name != PAIR_COOKIE && name != ADMIN_COOKIE) return std::nullopt;
  if (!value) return std::nullopt;
  if (name == PAIR_COOKIE) return device_of_token(db, *value);

  auto found = database::blocking::find_admin_by_session_token(db, *value, now_utc());
  if (!found || !*found) return std::nullopt;
  return vivo::CallerIdentity::admin((*found)->id);
}

std::optional<std::string_view> bearer_token(std::string_view header_value) {
  for (const char c : header_value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
  }
  std::size_t split = 0;
  while (split < header_value.size() && !is_blank(header_value[split])) ++split;
  if (split == header_value.size()) return std::nullopt;
  if (!ascii_iequals(header_value.substr(0, split), "bearer")) return std::nullopt;

  return trim_blanks(header_value.substr(split + 1));
}

std::optional<vivo::CallerIdentity> identify_by_bearer(
    const database::Database& db, std::optional<std::string_view> header_value) {
  if (!header_value) return std::nullopt;
  const auto token = bearer_token(*header_value);
  if (!token) return std::nullopt;
  return device_of_token(db, *token);
}

}  // namespace orvane::api
