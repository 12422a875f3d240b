/*
 * Checks, repairs, decodes, measures and trims UTF-8 text. The functions that read text walk it
 * with decode_at and move on by the length it returns, which is at least one byte, so their loops
 * end on invalid input too. A bad sequence counts as one U+FFFD throughout. utf8_append is the
 * opposite direction and writes one code point as bytes.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace orvane {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// `valid` is needed because `cp` cannot tell a replacement from a U+FFFD that really stands in the
// text.
struct Decoded {
  char32_t cp;
  std::size_t length;  // bytes consumed (at least 1)
  bool valid;
};

// Decodes the character at `pos`. An invalid sequence consumes its longest
// prefix that could start a valid sequence (at least one byte) and gives U+FFFD.
Decoded decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  // Read without a bounds check: `pos` must be less than the size.
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong forms, so they fall through to the invalid case, as do
  // stray continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {REPLACEMENT, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return {REPLACEMENT, i, false};
    const std::uint8_t b = byte(pos + i);
    const std::uint8_t min = i == 1 ? lo : 0x80;
    const std::uint8_t max = i == 1 ? hi : 0xBF;
    // The byte that does not fit is not consumed, so it gets its own turn: E2 82 41 gives one
    // U+FFFD and then "A".
    if (b < min || b > max) return {REPLACEMENT, i, false};
    // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      utf8_append(out, REPLACEMENT);
    }
    pos += d.length;
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_at(text, pos).length;
  return count;
}

std::u32string utf8_decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    out += d.cp;
    pos += d.length;
  }
  return out;
}

void utf8_append(std::string& out, char32_t cp) {
  // Surrogates and values beyond Unicode have no UTF-8 form, so U+FFFD is written instead.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For example, U+00E9 gives C3 A9: 0xE9 >> 6 is 3 and the low six bits are 0x29.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // The text size stands for "nothing to keep found yet"; no real position can equal it.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    // Invalid bytes count as content and are not trimmed. `end` moves with each kept character, so
    // white space between them stays.
    if (!d.valid || !is_unicode_whitespace(d.cp)) {
      if (begin == text.size()) begin = pos;
      end = pos + d.length;
    }
    pos += d.length;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

bool is_control_char(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

std::string utf8_last_chars(std::string_view text, std::size_t n) {
  const std::size_t total = utf8_length(text);
  if (total <= n) return std::string(text);
  // Characters differ in width, so the start is found by skipping from the front: for the last 2
  // of 3 characters, one is skipped.
  std::size_t skip = total - n;
  std::size_t pos = 0;
  while (skip-- > 0) pos += decode_at(text, pos).length;
  return std::string(text.substr(pos));
}

}  // namespace orvane
