/*
 * Turns dotted version texts into three numbers and orders them. parse_version cuts the text at
 * its dots and parse_piece checks each part. update_available sends both the offered text and
 * SERVER_VERSION down that path, so nothing is compared unless both parse.
 */
#include "updates/version.hpp"

#include <array>
#include <charconv>

namespace orvane::updates {
namespace {

Error invalid() { return Error(std::string(VERSION_FORMAT_INVALID)); }

Result<std::uint64_t> parse_piece(std::string_view piece) {
  if (piece.empty()) return invalid();
  // "0" alone passes, "01" does not.
  if (piece.size() >= 2 && piece.front() == '0') return invalid();
  if (piece.size() >= 2 && piece.front() == '+') piece.remove_prefix(1);
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return invalid();
  }
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars reports a number above 18446744073709551615 through `ec`.
  if (ec != std::errc() || end != piece.data() + piece.size()) return invalid();
  return value;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  std::array<std::uint64_t, 3> numbers{};
  std::size_t count = 0;
  for (;;) {
    const auto dot = text.find('.');
    if (count == numbers.size()) return invalid();  // a fourth piece
    ORVANE_TRY(numbers[count], parse_piece(text.substr(0, dot)));
    ++count;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (count != numbers.size()) return invalid();
  return Version{numbers[0], numbers[1], numbers[2]};
}

Result<bool> update_available(std::string_view version) {
  ORVANE_TRY(const Version offered, parse_version(version));
  ORVANE_TRY(const Version current, parse_version(SERVER_VERSION));
  // Compares major, then minor, then patch as numbers: 1.10.0 is above 1.9.9, and equal versions
  // give false.
  return offered > current;
}

}  // namespace orvane::updates
