// Small text helpers that several modules share: hexadecimal digits, blanks
// and percent-decoding.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Space or horizontal tab: the blanks of header values and directive lists.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text without its leading and trailing blanks.
std::string_view trim_blanks(std::string_view text);

// How percent_decode reads "+".
enum class PlusSign { kept, space };

// Percent-decoding as the URL Standard does it: "%" followed by two hex
// digits becomes that byte; a "%" without two hex digits stays as written.
// With PlusSign::space (form data), "+" becomes a space. The bytes are not
// checked to be UTF-8.
//
// Not Boost.URL's decoding: it refuses malformed escapes, which the callers
// must keep as written (their answers quote the decoded text).
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::kept);

}  // namespace orvane
