// The display text of one "lpstat -p" line.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/utf8.hpp"
#include "cups/printers.hpp"

namespace orvane::cups {
namespace {

// The English forms allow one or more spaces after their mark: lpstat prints
// two ("printer HP is idle.  enabled since ...").
constexpr std::array<std::string_view, 4> ENABLED_SINCE_SEPARATORS = {
    "，启用时间始于", "，启用时间：", ". enabled since ", ", enabled since "};
constexpr std::array<std::string_view, 4> TRAILING_MARKS = {".", "。", ",", "，"};
// The English words are lower case because headline_of lowers the line before comparing. Two words
// may share one display text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> STATE_WORDS = {{
    {"idle", "闲置"},
    {"stopped", "已停用"},
    {"disabled", "已停用"},
    {"printing", "正在打印"},
    {"processing", "正在打印"},
}};
// The index is the day number from Sunday = 0, which read() compares with weekday::c_encoding(),
// so the order matters.
constexpr std::array<std::string_view, 7> WEEKDAYS = {"sun", "mon", "tue", "wed",
                                                      "thu", "fri", "sat"};
// The index is the month minus one: "mar" is 2, and read() adds 1 to get month 3.
constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};

// The text split at runs of white space and joined with single spaces.
std::string single_spaced(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (char32_t cp : utf8_decode(text)) {
    if (is_unicode_whitespace(cp)) {
      // A run of white space is only noted here and written before the next visible character.
      // Leading runs are dropped because out is still empty, and a trailing run is never written:
      // "  a \t b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    utf8_append(out, cp);
  }
  return out;
}

// Reads lpstat's "%a %b %e %H:%M:%S %Y" (day of one or two digits, English
// names in any letter case, the day of the week checked against the date).
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  // Takes the fields strictly from left to right, each helper moving pos_ past what it accepted,
  // and gives up at the first mismatch. "Tue Mar 5 09:07:03 2024" gives "2024年3月5日 09:07:03".
  std::optional<std::string> read() {
    const auto weekday = name(WEEKDAYS);
    if (!weekday || !literal(' ')) return std::nullopt;
    const auto month = name(MONTHS);
    if (!month || !literal(' ')) return std::nullopt;
    const auto day = number(2);
    if (!day || !literal(' ')) return std::nullopt;
    const auto hour = number(2);
    if (!hour || !literal(':')) return std::nullopt;
    const auto minute = number(2);
    if (!minute || !literal(':')) return std::nullopt;
    const auto second = number(2);
    if (!second || !literal(' ')) return std::nullopt;
    const auto year = number(4);
    // The year must end the text, so anything after it, such as a time zone or a fifth digit,
    // refuses the date.
    if (!year || pos_ != text_.size()) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(*month + 1),
                              std::chrono::day(*day)};
    // Refuses days that the calendar lacks, such as 0 or 30 February, before the date is converted
    // to sys_days.
    if (!date.ok()) return std::nullopt;
    if (std::chrono::weekday(sys_days(date)).c_encoding() != *weekday) return std::nullopt;
    return fmt::format("{}年{}月{}日 {:02}:{:02}:{:02}", *year, *month + 1, *day, *hour, *minute,
                       *second);
  }

 private:
  template <std::size_t N>
  std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
    // pos_ never passes the end of the text, so this subtraction cannot wrap below zero.
    if (text_.size() - pos_ < 3) return std::nullopt;
    const std::string word = ascii_lowercase(text_.substr(pos_, 3));
    for (unsigned i = 0; i < N; ++i) {
      if (word == names[i]) {
        pos_ += 3;
        return i;
      }
    }
    return std::nullopt;
  }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // One to `max_digits` digits, spaces before them allowed.
  std::optional<unsigned> number(std::size_t max_digits) {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    unsigned value = 0;
    std::size_t digits = 0;
    // The digit limit keeps value at 9999 or less, so it cannot overflow. With a limit of 2, "123"
    // reads as 12 and leaves the "3", which the following literal() then refuses.
    while (pos_ < text_.size() && digits < max_digits && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  // Only a view: the string given to the constructor must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Where `separator` first occurs in `text`: its start and length. In the
// English forms the space after the mark stands for a run of spaces.
std::optional<std::pair<std::size_t, std::size_t>> find_separator(std::string_view text,
                                                                  std::string_view separator) {
  // The Chinese forms are searched for byte for byte; only the English ones need the handling of
  // space runs below.
  if (!separator.ends_with(" enabled since ")) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{at, separator.size()};
  }
  const char mark = separator.front();
  const std::string_view words = separator.substr(2);  // "enabled since "
  // Looks for the words first and then checks backwards for the mark, going on to the next
  // occurrence when the mark or the space is missing.
  for (auto at = text.find(words); at != std::string_view::npos; at = text.find(words, at + 1)) {
    std::size_t start = at;
    while (start > 0 && text[start - 1] == ' ') --start;
    if (start < at && start > 0 && text[start - 1] == mark) {
      // In "idle.  enabled since X" the words start at 7 and start walks back to 5, so the result
      // is 4 (the full stop) with length 7 + 14 - 4 = 17, and the rest begins at "X".
      return std::pair{start - 1, at + words.size() - (start - 1)};
    }
  }
  return std::nullopt;
}

// Tries the Chinese form, then the English one, and otherwise returns the head as it came.
// "printer HP is idle" with the name "HP" gives "打印机 HP 闲置".
std::string headline_of(std::string_view head, std::string_view name) {
  const std::string chinese_prefix = fmt::format("打印机{}", name);
  if (head.starts_with(chinese_prefix)) {
    const auto state = trim_unicode_whitespace(head.substr(chinese_prefix.size()));
    if (state.empty()) return fmt::format("打印机 {}", name);
    return fmt::format("打印机 {} {}", name, state);
  }
  const std::string lowered = ascii_lowercase(head);
  // Both sides are lowered, so letter case does not matter in the match, while the headline shows
  // the name as the caller spelled it.
  const std::string english_prefix = fmt::format("printer {} is ", ascii_lowercase(name));
  if (lowered.starts_with(english_prefix)) {
    const auto word =
        trim_unicode_whitespace(std::string_view(lowered).substr(english_prefix.size()));
    for (const auto& [english, display] : STATE_WORDS) {
      // The whole remainder must equal the word; "idle" with further text after it falls through
      // to the unchanged head.
      if (word == english) return fmt::format("打印机 {} {}", name, display);
    }
  }
  return std::string(head);
}

}  // namespace

std::string printer_state_message(std::string_view line, std::string_view name) {
  // Must stay alive to the end of the function: trimmed, head and rest are views into it.
  const std::string text = utf8_lossy(line);
  const std::string_view trimmed = trim_unicode_whitespace(text);

  std::string_view head;
  std::string_view rest;
  bool found = false;
  // The first separator in table order that occurs is used, even if another one stands earlier in
  // the line.
  for (auto separator : ENABLED_SINCE_SEPARATORS) {
    if (const auto at = find_separator(trimmed, separator)) {
      head = trimmed.substr(0, at->first);
      rest = trimmed.substr(at->first + at->second);
      found = true;
      break;
    }
  }
  if (!found) return std::string(trimmed);

  head = trim_unicode_whitespace(head);
  // Repeats until a pass strips nothing, because marks can follow each other in any order:
  // "idle.," loses the comma in the first pass and the full stop in the second.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (auto mark : TRAILING_MARKS) {
      if (head.ends_with(mark)) {
        head.remove_suffix(mark.size());
        stripped = true;
      }
    }
  }

  // Squeezes the padding before a one-digit day, and is itself shown when DateReader cannot read
  // it, so an unknown date format is still displayed.
  const std::string date_text = single_spaced(rest);
  const auto date = DateReader(date_text).read();
  return fmt::format("{}\n启用时间：{}", headline_of(head, name), date ? *date : date_text);
}

}  // namespace orvane::cups
