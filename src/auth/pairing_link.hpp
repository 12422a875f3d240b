// Pairing links "orvane://pair?server=…&invite=…": the server address they
// carry (reduced to its origin) and the link text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvane::auth {

inline constexpr std::string_view PAIRING_LINK_BASE = "orvane://pair";
// An invitation can be exchanged for 10 minutes.
inline constexpr std::uint32_t INVITATION_SECONDS = 600;

inline constexpr std::string_view SERVER_URL_INVALID = "Server 地址无效";
inline constexpr std::string_view SERVER_URL_NOT_HTTP = "Server 地址必须使用 http 或 https";
inline constexpr std::string_view SERVER_URL_HAS_CREDENTIALS = "Server 地址不能包含用户名或密码";

// Trims Unicode white space, parses the rest as an absolute URL and gives the
// ASCII form of its origin ("https://192.168.1.20", "http://[fe80::1]:6176"):
// lower-case scheme and domain, IDNA, canonical IP addresses, no default
// port, no path, no trailing "/". Fails with SERVER_URL_INVALID when it does
// not parse, SERVER_URL_NOT_HTTP for another scheme or no host, and
// SERVER_URL_HAS_CREDENTIALS when it carries a user name or a password.
Result<std::string> normalize_server_url(std::string_view text);

// The address of a request's Host text ("192.168.1.20:6176",
// "[fe80::1]:6176", "name"): "http://" with the host and, when the text
// after the last ":" is a port number ("+" allowed, at most 65535), that port;
// then normalize_server_url. No host fails with SERVER_URL_INVALID.
Result<std::string> server_url_from_host(std::string_view host_text);

// PAIRING_LINK_BASE + "?server=" + the address + "&invite=" + the code, both
// form-urlencoded.
std::string pairing_link(std::string_view server_url, std::string_view invite_code);

// Where a browser goes after pairing: "/api/jobs/<uuid as written>/file"
// when `next`, without its leading and trailing "/", is exactly "api",
// "jobs", a UUID (any standard form) and "file" joined by "/"; otherwise
// the start page "/?paired=1". The answer never leaves this server.
std::string pair_redirect_location(std::optional<std::string_view> next);

}  // namespace orvane::auth
