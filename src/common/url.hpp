// Absolute URLs read by the rules of the WHATWG URL Standard, as far as the
// server needs them: scheme, credentials, host (domains through IDNA, IPv4 in
// all its number forms, IPv6 literals) and port, the origin's text, and the
// application/x-www-form-urlencoded writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvane {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as the parser keeps it
  std::string password;
  // The serialised host: an ASCII domain, a dotted IPv4 address, an IPv6
  // address in brackets, an opaque host, or "" (an empty host); none when
  // the URL has no host at all ("mailto:a@b").
  std::optional<std::string> host;
  // None when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port;

  bool is_special() const;
};

// Parses `input` as an absolute URL (no base). The path, query and fragment
// are read past but not kept: they never make a parse fail. The error names
// the reason ("relative URL without a base", "invalid IPv6 address", ...).
Result<Url> parse_url(std::string_view input);

// "scheme://host[:port]", the ASCII serialisation of a special URL's origin
// (http, https, ws, wss, ftp); an opaque origin ("null") for every other URL.
std::string serialize_origin(const Url& url);

// The application/x-www-form-urlencoded byte serialiser: ASCII letters,
// digits, "*", "-", "." and "_" stay, a space becomes "+", every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);

}  // namespace orvane
