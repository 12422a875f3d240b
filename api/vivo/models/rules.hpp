// The request rules applied to one field each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vivo/models/validation.hpp"

namespace orvane::vivo::detail {

// The rules of one text field, applied in this order: length, pattern, HTML.
struct TextRules {
  std::optional<std::size_t> min_length;  // characters
  std::optional<std::size_t> max_length;
  bool (*pattern)(std::string_view) = nullptr;
  bool no_html = true;
  // A password or setup code: its errors never carry the value.
  bool secret = false;
};

void check_text(ValidationErrors& errors, std::string_view path, std::string_view text,
                const TextRules& rules);

// "range": min <= value <= max.
void check_range(ValidationErrors& errors, std::string_view path, std::int64_t value,
                 std::int64_t min, std::int64_t max);

// A text map: at most `max_entries` entries ("length"), then no HTML in any
// key, then in any value (one "xss detected" for the first offender).
void check_text_map(ValidationErrors& errors, std::string_view path,
                    const std::map<std::string, std::string>& map, std::size_t max_entries);

}  // namespace orvane::vivo::detail
