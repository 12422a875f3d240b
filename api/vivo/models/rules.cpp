/*
 * Implements the checks that the validation functions apply to single fields. The check functions
 * add a RuleError under the given path for each broken rule and add nothing when the value passes,
 * so the caller's ValidationErrors collects the whole outcome. The pattern functions are plain
 * predicates that can be plugged into TextRules::pattern. HTML detection is left to contains_html
 * throughout.
 */
#include "vivo/models/rules.hpp"

#include "common/utf8.hpp"

namespace orvane::vivo {
namespace {

// Plain comparisons keep this to ASCII whatever the locale, and bytes of multi-byte characters are
// simply refused.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "0" or a number without leading zero.
bool is_version_number(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    if (!is_digit(c)) return false;
  }
  // A lone "0" passes by its length; "00" and "01" fail on the leading zero.
  return part.size() == 1 || part.front() != '0';
}

template <class Allowed>
bool all_of_nonempty(std::string_view text, Allowed allowed) {
  // Without this test an empty text would pass, as the loop would find nothing to refuse.
  if (text.empty()) return false;
  for (const char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

}  // namespace

bool matches_version_pattern(std::string_view text) {
  const auto first = text.find('.');
  if (first == std::string_view::npos) return false;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  return is_version_number(text.substr(0, first)) &&
         is_version_number(text.substr(first + 1, second - first - 1)) &&
         is_version_number(text.substr(second + 1));
}

bool matches_code_pattern(std::string_view text) {
  return all_of_nonempty(text, [](char c) { return is_alnum(c) || c == '_' || c == '-'; });
}

bool matches_printer_name_pattern(std::string_view text) {
  return all_of_nonempty(text,
                         [](char c) { return is_alnum(c) || c == '_' || c == '.' || c == '-'; });
}

// The error includes the text itself and there is no secret option, so use check_text for
// confidential values.
std::optional<RuleError> validate_no_html(std::string_view text) {
  if (!contains_html(text)) return std::nullopt;
  return RuleError{"xss detected", {{"value", std::string(text)}}};
}

namespace detail {

void check_text(ValidationErrors& errors, std::string_view path, std::string_view text,
                const TextRules& rules) {
  // Adds the offending text as the last parameter, after any bounds, and leaves it out for
  // secrets.
  const auto with_value = [&](RuleError error) {
    if (!rules.secret) error.params.push_back({"value", std::string(text)});
    return error;
  };
  if (rules.min_length || rules.max_length) {
    // Counted in characters, not bytes, and only when a bound is set.
    const std::size_t length = utf8_length(text);
    // Both bounds are inclusive: with 3 and 64, lengths 3 and 64 pass while 2 and 65 fail. The
    // error lists each bound that is set, not just the broken one.
    if ((rules.min_length && length < *rules.min_length) ||
        (rules.max_length && length > *rules.max_length)) {
      RuleError error{"length", {}};
      if (rules.min_length) {
        error.params.push_back({"min", static_cast<std::int64_t>(*rules.min_length)});
      }
      if (rules.max_length) {
        error.params.push_back({"max", static_cast<std::int64_t>(*rules.max_length)});
      }
      errors.add(path, with_value(std::move(error)));
    }
  }
  // The rules do not stop at the first failure, so one text can collect a length, a regex and an
  // HTML error.
  if (rules.pattern != nullptr && !rules.pattern(text)) {
    errors.add(path, with_value(RuleError{"regex", {}}));
  }
  if (rules.no_html && contains_html(text)) {
    errors.add(path, with_value(RuleError{"xss detected", {}}));
  }
}

void check_range(ValidationErrors& errors, std::string_view path, std::int64_t value,
                 std::int64_t min, std::int64_t max) {
  if (value >= min && value <= max) return;
  errors.add(path, RuleError{"range", {{"min", min}, {"max", max}, {"value", value}}});
}

void check_text_map(ValidationErrors& errors, std::string_view path,
                    const std::map<std::string, std::string>& map, std::size_t max_entries) {
  // Too many entries do not end the check; the HTML scan still runs and may add a second error.
  if (map.size() > max_entries) {
    errors.add(path, RuleError{"length",
                               {{"max", static_cast<std::int64_t>(max_entries)}, {"value", map}}});
  }
  // Points into the caller's map, so the text is copied only when an error is built.
  const std::string* offender = nullptr;
  for (const auto& [key, value] : map) {
    if (contains_html(key)) {
      offender = &key;
      break;
    }
  }
  if (offender == nullptr) {
    // Values are scanned only if every key passed, so at most one HTML error is added. Map order
    // decides which offender comes first.
    for (const auto& [key, value] : map) {
      if (contains_html(value)) {
        offender = &value;
        break;
      }
    }
  }
  if (offender != nullptr) errors.add(path, RuleError{"xss detected", {{"value", *offender}}});
}

}  // namespace detail
}  // namespace orvane::vivo
