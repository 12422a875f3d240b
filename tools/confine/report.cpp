#include "report.hpp"

#include <charconv>
#include <system_error>

namespace orvane::confine {
namespace {

constexpr std::string_view STARTED = "started";
constexpr std::string_view EXITED = "exited";
constexpr std::string_view SIGNALLED = "signalled";
constexpr std::string_view PEAK = "peak";
constexpr std::string_view LOST = "lost";
constexpr std::string_view BOUND = "bound ";

// The next space-separated word of `line`, taken off it.
std::string_view next_word(std::string_view& line) {
  const auto space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
  return word;
}

template <class T>
bool read_number(std::string_view word, T& value) {
  if (word.empty() || (word.size() > 1 && word.front() == '0')) return false;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size();
}

std::optional<ProgramEnd> read_end(std::string_view line) {
  ProgramEnd end;
  const std::string_view how = next_word(line);
  if (how != EXITED && how != SIGNALLED) return std::nullopt;
  end.signalled = how == SIGNALLED;
  if (!read_number(next_word(line), end.code) || end.code < 0) return std::nullopt;
  if (next_word(line) != PEAK) return std::nullopt;
  if (!read_number(next_word(line), end.peak_resident_bytes)) return std::nullopt;
  if (line.empty()) return end;
  if (next_word(line) != LOST) return std::nullopt;
  if (!read_number(next_word(line), end.lost_signal) || end.lost_signal <= 0 || !line.empty()) {
    return std::nullopt;
  }
  return end;
}

}  // namespace

std::string started_line() { return std::string(STARTED) + "\n"; }

std::string bound_line(std::string_view path) {
  return std::string(BOUND) + std::string(path) + "\n";
}

std::string end_line(const ProgramEnd& end) {
  // Appended word by word: GCC 12 sees overlapping copies in `" " + std::string(...)`.
  std::string line(end.signalled ? SIGNALLED : EXITED);
  const auto word = [&line](std::string_view text) {
    line += ' ';
    line += text;
  };
  word(std::to_string(end.code));
  word(PEAK);
  word(std::to_string(end.peak_resident_bytes));
  if (end.lost_signal > 0) {
    word(LOST);
    word(std::to_string(end.lost_signal));
  }
  line += '\n';
  return line;
}

Report read_report(std::string_view text) {
  Report report;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos) break;  // cut off: not told whole
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    if (!report.started && line == STARTED) {
      report.started = true;
      continue;
    }
    if (!report.started || report.end) break;
    if (line.starts_with(BOUND) && line.size() > BOUND.size()) {
      report.bound.emplace_back(line.substr(BOUND.size()));
      continue;
    }
    report.end = read_end(line);
    if (!report.end) break;
  }
  return report;
}

}  // namespace orvane::confine
