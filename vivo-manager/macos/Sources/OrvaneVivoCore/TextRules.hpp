// Text rules shared by the updater and the manager module: UTF-8 checks, the white-space and
// line-break sets, canonical (Unicode) equality and lower-casing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::vivo_core {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The bytes as text when they are valid UTF-8, otherwise the empty text.
std::string utf8OrEmpty(std::string_view bytes);

// Removes space separators, tab, U+000A-U+000D, U+0085, U+2028 and U+2029 at both ends.
// Text that is not valid UTF-8 is trimmed of ASCII white space only.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Cuts at U+000A, U+000B, U+000C, U+000D, U+0085, U+2028 and U+2029 and drops empty pieces;
// nothing else is removed.
std::vector<std::string> splitLines(std::string_view text);

// The NFC form of valid UTF-8 text; other bytes are returned unchanged.
std::string canonicalForm(std::string_view text);

// Exact, case-sensitive equality in which canonically equivalent texts count as equal.
bool sameText(std::string_view a, std::string_view b);

// Whether `text` begins with `prefix`, both taken in canonical form.
bool hasCanonicalPrefix(std::string_view text, std::string_view prefix);

// Unicode lower-casing (root locale, full case mapping).
std::string lowercased(std::string_view text);

}  // namespace orvane::vivo_core
