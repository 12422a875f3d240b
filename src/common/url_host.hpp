// The host parser of the URL reader (private to common/url.cpp and its tests).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvane::url_detail {

// Parses the host text of an authority and gives its serialisation:
// "[...]" as an IPv6 address, an opaque host for non-special schemes
// (percent-encoded), otherwise a domain: percent-decoded, turned into ASCII
// by UTS #46 (non-transitional, CheckBidi and CheckJoiners on, no hyphen or
// DNS length checks), refused when it holds a forbidden code point, and read
// as an IPv4 address when its last label is a number.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

using Ipv6 = std::array<std::uint16_t, 8>;

Result<Ipv6> parse_ipv6(std::string_view input);
// Lower-case hexadecimal pieces, the first longest run of two or more zero
// pieces written "::"; without brackets.
std::string serialize_ipv6(const Ipv6& address);

Result<std::uint32_t> parse_ipv4(std::string_view input);

// The UTS #46 step alone; "" input or output is a failure.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace orvane::url_detail
