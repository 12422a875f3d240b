// ASCII case folding for protocol words (header names, media types, tool
// output), where only A-Z fold and every other byte stays as it is.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace orvane {

// 'A'-'Z' to 'a'-'z'; any other byte unchanged.
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with every byte passed through ascii_lower.
inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Equal byte by byte after ascii_lower.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace orvane
