/*
 * Reduces address text to its origin, joins an address and an invitation code into a link, and
 * picks the page a browser goes to after pairing. Text from a request's Host is first rebuilt as
 * an http URL and then handed to normalize_server_url, so both kinds of address pass the same
 * scheme and credential checks. A bad address comes back as an Error, while a bad redirect path
 * quietly becomes the start page.
 */
#include "auth/pairing_link.hpp"

#include <fmt/format.h>

#include "common/url.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"

namespace orvane::auth {
namespace {

// "+"? followed by decimal digits, at most 65535.
std::optional<unsigned> port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the value cannot overflow however long the text is. Leading
    // zeros pass: "0080" gives 80.
    if (value > 65535) return std::nullopt;
  }
  return value;
}

}  // namespace

Result<std::string> normalize_server_url(std::string_view text) {
  auto url = parse_url(trim_unicode_whitespace(text));
  if (!url) return Error(std::string(SERVER_URL_INVALID)).caused_by(url.error().message());
  if ((url->scheme != "http" && url->scheme != "https") || !url->host) {
    return Error(std::string(SERVER_URL_NOT_HTTP));
  }
  if (!url->username.empty() || !url->password.empty()) {
    return Error(std::string(SERVER_URL_HAS_CREDENTIALS));
  }
  return serialize_origin(*url);
}

Result<std::string> server_url_from_host(std::string_view host_text) {
  // Everything up to the last "@" is dropped, so credentials in a Host text are ignored here
  // rather than refused.
  const auto at = host_text.rfind('@');
  const auto after_at = at == std::string_view::npos ? host_text : host_text.substr(at + 1);
  std::string_view host;
  if (!after_at.empty() && after_at.front() == '[') {
    const auto close = after_at.find(']');
    if (close == std::string_view::npos) return Error(std::string(SERVER_URL_INVALID));
    host = after_at.substr(0, close + 1);
  } else {
    host = after_at.substr(0, after_at.find(':'));
  }
  if (after_at.empty()) return Error(std::string(SERVER_URL_INVALID));

  std::string authority(host);
  // Searched in the whole text, brackets included. In "[fe80::1]" the last ":" is followed by
  // "1]", which is not a number, so no port is added.
  const auto colon = host_text.rfind(':');
  if (colon != std::string_view::npos) {
    if (const auto port = port_number(host_text.substr(colon + 1))) {
      authority += fmt::format(":{}", *port);
    }
  }
  return normalize_server_url("http://" + authority);
}

std::string pairing_link(std::string_view server_url, std::string_view invite_code) {
  return fmt::format("{}?server={}&invite={}", PAIRING_LINK_BASE, form_urlencode(server_url),
                     form_urlencode(invite_code));
}

std::string pair_redirect_location(std::optional<std::string_view> next) {
  constexpr std::string_view START_PAGE = "/?paired=1";
  if (!next) return std::string(START_PAGE);
  std::string_view path = *next;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);

  std::string_view parts[4];
  std::size_t count = 0;
  for (std::string_view rest = path;; ++count) {
    // Tested before parts[count] is written, which keeps the index within 0 to 3.
    if (count == 4) return std::string(START_PAGE);  // more than four parts
    const auto slash = rest.find('/');
    parts[count] = rest.substr(0, slash);
    if (slash == std::string_view::npos) {
      ++count;
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  if (count != 4 || parts[0] != "api" || parts[1] != "jobs" || parts[3] != "file" ||
      !parse_uuid(parts[2])) {
    return std::string(START_PAGE);
  }
  // Puts back exactly one slash: a browser would read a path starting with two as a host name.
  return "/" + std::string(path);
}

}  // namespace orvane::auth
