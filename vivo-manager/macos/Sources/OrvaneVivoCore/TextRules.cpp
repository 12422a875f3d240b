/*
 * Checks, trims, splits, compares and lower-cases UTF-8 text. One strict decoder decides validity,
 * and each public function that transforms text checks it first, because the steps after it rely
 * on well-formed sequences. Invalid input never raises an error: depending on the function it
 * gives an empty result, comes back unchanged or gets an ASCII-only treatment. Normalisation and
 * case mapping go through ICU, by way of its UTF-16 strings.
 */
#include "OrvaneVivoCore/TextRules.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace orvane::vivo_core {
namespace {

// Decodes one code point at `i`; returns its length, or 0 when the sequence is invalid.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  // The caller must keep `i` below s.size(); this byte is read without a check.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the length and the top bits, and `min` is the smallest value that needs
  // that length. For C3 A9, 0xC3 leaves 3, and 3 shifted by 6 with 0x29 added gives 0xE9.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    // A continuation byte in lead position, or a byte from 0xF8 up.
    return 0;
  }
  // The sequence is cut off by the end of the text.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 decodes to 0, below the minimum of 0x80, and is refused as overlong. Lead bytes F5 to F7
  // pass the mask above but exceed 0x10FFFF here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isTrimmable(char32_t c) {
  if (c == 0x09 || isLineBreak(c)) return true;
  // Space separators (general category Zs).
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Start and length count bytes, so a range of code points can be mapped back to a slice of the
// original text.
struct CodePoint {
  std::size_t start;
  std::size_t length;
  char32_t value;
};

// Invalid text gives an empty list, just as empty text does, so a caller that must tell them apart
// checks validity first.
std::vector<CodePoint> codePoints(std::string_view s) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    std::size_t n = decode(s, i, c);
    if (n == 0) return {};
    out.push_back({i, n, c});
    i += n;
  }
  return out;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    std::size_t n = decode(bytes, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8OrEmpty(std::string_view bytes) {
  return isValidUtf8(bytes) ? std::string(bytes) : std::string();
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  if (!isValidUtf8(text)) {
    auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0, e = text.size();
    while (b < e && ascii(text[b])) ++b;
    while (e > b && ascii(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
  }
  auto cps = codePoints(text);
  std::size_t b = 0, e = cps.size();
  while (b < e && isTrimmable(cps[b].value)) ++b;
  while (e > b && isTrimmable(cps[e - 1].value)) --e;
  // Empty or all-blank text leaves no code point to index below.
  if (b == e) return {};
  const std::size_t from = cps[b].start;
  // The end is the last kept character's start plus its byte length. For a space, C3 A9 and a
  // space, the slice runs from 1 to 3 and keeps both bytes of the character.
  const std::size_t to = cps[e - 1].start + cps[e - 1].length;
  return std::string(text.substr(from, to - from));
}

std::vector<std::string> splitLines(std::string_view text) {
  if (!isValidUtf8(text)) return {};
  // In valid UTF-8 a lead byte never occurs inside another character, so the breaks can be
  // matched byte by byte: U+000A-U+000D, U+0085 (C2 85), U+2028 and U+2029 (E2 80 A8/A9).
  const auto byte = [&](std::size_t i) {
    // Yields 0 past the end, so the look-ahead for two- and three-byte breaks needs no bounds
    // check of its own.
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = byte(i);
    std::size_t breakLength = 0;
    if (b >= 0x0A && b <= 0x0D) {
      breakLength = 1;
    } else if (b == 0xC2 && byte(i + 1) == 0x85) {
      breakLength = 2;
    } else if (b == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
      breakLength = 3;
    }
    if (breakLength == 0) {
      ++i;
      continue;
    }
    // Adjacent breaks leave nothing between them. CR LF counts as two breaks, yet "a\r\nb" gives
    // just "a" and "b", because the empty piece between them is dropped.
    if (i > start) lines.emplace_back(text.substr(start, i - start));
    i += breakLength;
    start = i;
  }
  // The last line needs no closing break.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// When ICU reports a failure the input is returned as it is, so a caller cannot tell that it was
// not normalised.
std::string canonicalForm(std::string_view text) {
  if (!isValidUtf8(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString normal = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

bool sameText(std::string_view a, std::string_view b) {
  // Equal bytes need no normalising. Otherwise C3 A9 and 65 CC 81, two spellings of the same
  // accented letter, compare equal through their common NFC form.
  if (a == b) return true;
  return canonicalForm(a) == canonicalForm(b);
}

// Normalising comes before the byte comparison, so "e" is no prefix of "e" followed by a combining
// acute accent: the two compose into one character. An empty prefix matches any text.
bool hasCanonicalPrefix(std::string_view text, std::string_view prefix) {
  const std::string t = canonicalForm(text);
  const std::string p = canonicalForm(prefix);
  return t.size() >= p.size() && t.compare(0, p.size(), p) == 0;
}

std::string lowercased(std::string_view text) {
  if (!isValidUtf8(text)) return std::string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i. The byte length may change, and the result is not normalised.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace orvane::vivo_core
