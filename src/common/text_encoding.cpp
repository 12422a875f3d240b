/*
 * Converts bytes in several encodings to UTF-8. decode_text looks for a byte-order mark first,
 * then maps the label to a Charset and picks the decoder. One UTF-16 routine serves both the
 * strict decode_utf16, which gives up at the first flaw, and the lossy decode_text, which puts a
 * replacement character there.
 */
#include "common/text_encoding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace orvane {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Windows-1252 0x80-0x9F; the unassigned bytes keep their own value.
constexpr std::array<char16_t, 32> WINDOWS1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The labels that name Windows-1252 in the WHATWG encoding standard.
constexpr std::array<std::string_view, 17> WINDOWS1252_LABELS = {
    "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
    "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
    "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
    "windows-1252",   "x-cp1252"};

enum class Charset { utf8, utf16le, utf16be, windows1252 };

// Anything unrecognised, the empty label included, falls through to UTF-8. A plain "utf-16" means
// little-endian here.
Charset charset_of(std::string_view label) {
  // Labels may carry surrounding white space (WHATWG trims ASCII white space).
  while (!label.empty() && (label.front() == ' ' || label.front() == '\t')) label.remove_prefix(1);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.remove_suffix(1);
  const std::string lower = ascii_lowercase(label);
  if (lower == "utf-16be" || lower == "unicodefffe") return Charset::utf16be;
  if (lower == "utf-16le" || lower == "utf-16" || lower == "ucs-2" || lower == "unicode" ||
      lower == "csunicode" || lower == "iso-10646-ucs-2" || lower == "unicodefeff") {
    return Charset::utf16le;
  }
  if (std::find(WINDOWS1252_LABELS.begin(), WINDOWS1252_LABELS.end(), lower) !=
      WINDOWS1252_LABELS.end()) {
    return Charset::windows1252;
  }
  return Charset::utf8;
}

// Decodes UTF-16; `lossy` replaces what is malformed, else the first flaw
// gives nothing.
std::optional<std::string> utf16(std::string_view bytes, bool little_endian, bool lossy) {
  std::string out;
  out.reserve(bytes.size());
  // Reads the bytes at i and i + 1, so callers check that both exist.
  const auto unit = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<std::uint8_t>(bytes[i]);
    const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    return little_endian ? static_cast<char16_t>(a | (b << 8))
                         : static_cast<char16_t>((a << 8) | b);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A surrogate pair takes four bytes, so the last one is at i + 3.
      if (i + 3 < bytes.size()) {
        const char16_t low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          utf8_append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
          // Steps over the low half; the loop's own step covers the high one.
          i += 2;
          continue;
        }
      }
      if (!lossy) return std::nullopt;
      // Replaces the high surrogate alone. The next unit is read again by itself, so D83D 0041
      // becomes U+FFFD and "A".
      utf8_append(out, REPLACEMENT);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      if (!lossy) return std::nullopt;
      utf8_append(out, REPLACEMENT);
    } else {
      utf8_append(out, u);
    }
  }
  if (i < bytes.size()) {  // one byte left over
    if (!lossy) return std::nullopt;
    utf8_append(out, REPLACEMENT);
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
  return utf16(bytes, little_endian, false);
}

std::string decode_windows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // Outside this range a byte equals its code point, such as 0xE9 for U+00E9; inside it the
    // table decides, such as 0x80 for U+20AC.
    if (b >= 0x80 && b <= 0x9F) {
      utf8_append(out, WINDOWS1252_HIGH[b - 0x80]);
    } else {
      utf8_append(out, b);
    }
  }
  return out;
}

std::string decode_text(std::string_view bytes, std::string_view charset) {
  // The mark is cut off before decoding, so it does not appear in the result.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return utf8_lossy(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    // The dereference relies on lossy mode, in which utf16 has no path that returns nothing.
    return *utf16(bytes.substr(2), true, true);
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    return *utf16(bytes.substr(2), false, true);
  }
  switch (charset_of(charset)) {
    case Charset::utf16le:
      return *utf16(bytes, true, true);
    case Charset::utf16be:
      return *utf16(bytes, false, true);
    case Charset::windows1252:
      return decode_windows1252(bytes);
    case Charset::utf8:
      break;
  }
  return utf8_lossy(bytes);
}

}  // namespace orvane
