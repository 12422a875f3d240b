/*
 * Checks an absolute URL and reports its lower-case scheme and whether it has a host; the host
 * text, port and path are not handed back. The input is trimmed and its scheme read, and then the
 * scheme picks the route: file URLs never have a host, unknown schemes get only a look at what
 * follows "//", and the other special schemes have port and host checked. A host whose last label
 * looks numeric must also pass as an IPv4 address.
 */
#include "database/public_url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "common/text.hpp"

namespace orvane::database::detail {

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and be trimmed
// as if they were spaces.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_forbidden_domain_char(unsigned char c) {
  static constexpr std::string_view FORBIDDEN = " #%/:<>?@[\\]^|";
  return c <= 0x1f || c == 0x7f || FORBIDDEN.find(static_cast<char>(c)) != std::string_view::npos;
}

// A dotted IPv4 address when the last label is a number: up to four parts,
// each a decimal, 0x-hex or 0-octal number, as the URL Standard reads them.
Status check_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? host.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed, so "1.2.3.4." has four parts; any other empty part is an error.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return Error("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    if (part.empty()) return Error("invalid IPv4 address");
    int radix = 10;
    // The prefix is cut before the digits are read, so a bare "0x" has none left and counts as 0,
    // while "08" fails because 8 is no octal digit.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      radix = 16;
      part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
      radix = 8;
      part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
      const int digit = hex_digit_value(c);
      if (digit < 0 || digit >= radix) return Error("invalid IPv4 address");
      value = value * radix + digit;
      // Checked after each digit, so `value` stays far from overflowing its 64 bits however long
      // the part is.
      if (value > 0xffffffffULL) return Error("invalid IPv4 address");
    }
    numbers.push_back(value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error("invalid IPv4 address");
  }
  // The last part fills all the bytes the earlier ones leave. With four parts the limit is 256;
  // "192.168.257" has three, so its last may go up to 65535. The part count is 1 to 4 here, which
  // keeps the shift between 8 and 32.
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error("invalid IPv4 address");
  return {};
}

// Looks at the last label alone: "example.1" counts as a number and is then refused by check_ipv4,
// whereas "1.example" stays a plain name.
bool ends_in_number(std::string_view host) {
  auto labels = host;
  if (!labels.empty() && labels.back() == '.') labels.remove_suffix(1);
  const auto dot = labels.rfind('.');
  const auto last = dot == std::string_view::npos ? labels : labels.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(),
                       [](char c) { return hex_digit_value(c) >= 0; });
  }
  return false;
}

Status check_host(std::string_view host) {
  if (host.empty()) return Error("empty host");
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3) return Error("invalid IPv6 address");
    for (char c : host.substr(1, host.size() - 2)) {
      if (!(hex_digit_value(c) >= 0 || c == ':' || c == '.')) return Error("invalid IPv6 address");
    }
    return {};
  }
  // Decoding comes before the checks so that escapes cannot hide a character: "a%2Fb" becomes
  // "a/b" and is refused, and "%31" is read as the digit 1.
  const std::string decoded = percent_decode(host);
  if (decoded.empty()) return Error("empty host");
  for (char c : decoded) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
      return Error("invalid domain character");
    }
  }
  if (ends_in_number(decoded)) return check_ipv4(decoded);
  return {};
}

}  // namespace

Result<ParsedUrl> parse_absolute_url(std::string_view input) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }

  // Scheme: an ASCII letter, then letters, digits, "+", "-", "." up to ":".
  std::size_t i = 0;
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return Error("relative URL without a base");
  }
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  // "example.com/x" ends up here, since the scan stops at "/". "localhost:8080" does not: it
  // parses as scheme "localhost" and gets no host below.
  if (i >= text.size() || text[i] != ':') return Error("relative URL without a base");
  ParsedUrl url;
  url.scheme = text.substr(0, i);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = std::string_view(text).substr(i + 1);

  if (!is_special(url.scheme)) {
    url.has_host = rest.substr(0, 2) == "//" && rest.size() > 2 && rest[2] != '/';
    return url;
  }
  if (url.scheme == "file") {
    url.has_host = false;
    return url;
  }
  // Special schemes ignore any run of slashes before the authority.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  // The last "@" ends the credentials, so "a@b@host" leaves "host". Credentials with nothing after
  // them are an error.
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return Error("invalid credentials");
  }
  std::string_view host = authority;
  // A port follows the last ":" outside of brackets.
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // In "[::1]" the last colon lies inside the brackets and starts no port; in "[::1]:80" it
  // follows them. An empty port, as in "host:", is accepted.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    const auto port = authority.substr(colon + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return Error("invalid port number");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return Error("invalid port number");
    }
  }
  // Runs after the port check, so a URL with both a bad port and a bad host reports the port.
  ORVANE_CHECK(check_host(host));
  url.has_host = true;
  return url;
}

}  // namespace orvane::database::detail
