// UTF-8 helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Decodes valid UTF-8 text into code points.
std::u32string utf8_decode(std::string_view text);

// Appends the UTF-8 encoding of one code point.
void utf8_append(std::string& out, char32_t cp);

// True for the characters of Unicode's White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Removes Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// True for Unicode general category Cc (U+0000-U+001F, U+007F-U+009F).
bool is_control_char(char32_t cp);

// The last `n` characters of valid UTF-8 text (all of it when shorter).
std::string utf8_last_chars(std::string_view text, std::size_t n);

}  // namespace orvane
