/*
 * Turns the words after the command into a map of options and reads text or integers from it,
 * reporting each malformed, missing or non-numeric option as an invalidArguments error that the
 * caller can show as it is.
 */
#include "OrvaneVivoUpdater/ParsedArguments.hpp"

#include <charconv>

namespace orvane::vivo_updater {

Outcome<ParsedArguments> ParsedArguments::parse(const std::vector<std::string>& words) {
  ParsedArguments parsed;
  for (std::size_t i = 0; i < words.size(); i += 2) {
    const std::string& option = words[i];
    // An odd word at the end has no partner and fails. The value word is not examined, so "--dmg
    // --x" stores "--x" as the value.
    if (option.rfind("--", 0) != 0 || i + 1 >= words.size()) {
      return vivo_core::unexpected(UpdaterError::invalidArguments("更新参数格式无效：" + option));
    }
    parsed.values_[option] = words[i + 1];
  }
  return parsed;
}

Outcome<std::string> ParsedArguments::required(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end() || it->second.empty()) {
    return vivo_core::unexpected(UpdaterError::invalidArguments("缺少更新参数：" + name));
  }
  return it->second;
}

Outcome<std::int64_t> ParsedArguments::requiredInt(const std::string& name) const {
  VIVO_TRY(const std::string text, required(name));
  std::string_view digits = text;
  auto notNumber = [&] {
    return vivo_core::unexpected(UpdaterError::invalidArguments("更新参数不是数字：" + name));
  };
  // from_chars takes a minus sign but no plus, so one plus is dropped here: "+5" gives 5, while
  // "+" and "+-5" are refused. front() may be read because required refuses an empty text.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return notNumber();
  }
  std::int64_t value = 0;
  const char* last = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), last, value);
  // Stopping before the end means trailing characters, so "12a" is refused and not read as 12; a
  // value beyond 64 bits sets `ec`.
  if (ec != std::errc() || ptr != last) return notNumber();
  return value;
}

}  // namespace orvane::vivo_updater
