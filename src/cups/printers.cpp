/*
 * Builds the printer list from two lpstat runs: "-e" supplies the names and their order, "-p" the
 * status lines. For each name the first status line that contains it is picked, and the words in
 * that line decide between stopped, printing and idle. The coroutines only run the tool and hand
 * its text to plain parsing functions, which therefore work without a process. If the first run
 * fails, the call fails; if the second fails, the printers are still returned, without state
 * messages.
 */
#include "cups/printers.hpp"

#include <array>
#include <chrono>

#include "common/ascii.hpp"
#include "common/utf8.hpp"
#include "database/settings.hpp"

namespace orvane::cups {
namespace {

// Entries must be in lower case, since they are searched for in a lowered line.
constexpr std::array<std::string_view, 4> STOPPED_WORDS = {"disabled", "stopped", "已停用", "停止"};
constexpr std::array<std::string_view, 4> PRINTING_WORDS = {"printing", "processing", "正在打印",
                                                            "正在处理"};

constexpr std::chrono::seconds LPSTAT_TIMEOUT{10};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The first line (not trimmed) that contains `name`.
std::optional<std::string_view> line_mentioning(std::string_view output, std::string_view name) {
  std::size_t pos = 0;
  // With <=, a last line without a newline is searched too. For "a\nb" pos goes 0, 2, 4, and 4 is
  // past the size of 3, which ends the loop.
  while (pos <= output.size()) {
    auto end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    const auto line = output.substr(pos, end - pos);
    if (line.find(name) != std::string_view::npos) return line;
    pos = end + 1;
  }
  return std::nullopt;
}

process::CommandSpec lpstat(std::string argument, bool allow_failure) {
  process::CommandSpec spec;
  spec.program = std::string(LPSTAT_PROGRAM);
  spec.args = {std::move(argument)};
  spec.timeout = LPSTAT_TIMEOUT;
  spec.allow_failure = allow_failure;
  return spec;
}

}  // namespace

Status validate_printer_name(std::string_view name) {
  if (name.empty() || name.size() > 127 || database::has_disallowed_name_char(name)) {
    return Error(std::string(INVALID_PRINTER_NAME));
  }
  return {};
}

std::vector<std::string> parse_printer_names(std::string_view output) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos <= output.size()) {
    auto end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    // Named because name below is a view into it; emplace_back makes the copy that outlives this
    // pass.
    const std::string piece = utf8_lossy(output.substr(pos, end - pos));
    const auto name = trim_unicode_whitespace(piece);
    if (!name.empty()) names.emplace_back(name);
    pos = end + 1;
  }
  return names;
}

std::vector<Printer> printers_from_lpstat(const std::vector<std::string>& names,
                                          std::string_view lpstat_p_output,
                                          std::string_view default_printer,
                                          const std::map<std::string, std::string>& display_names) {
  std::vector<Printer> printers;
  printers.reserve(names.size());
  for (const auto& name : names) {
    const auto line = line_mentioning(lpstat_p_output, name);
    // Lower case for matching the state words. The words are ASCII or CJK, and
    // no character outside ASCII lowers to one of their letters, so lowering
    // A-Z finds exactly what full Unicode lowering would.
    const std::string lower = line ? ascii_lowercase(*line) : std::string();
    Printer printer;
    printer.name = name;
    // The stopped words are tested first, so a line with both "disabled" and "printing" counts as
    // stopped and the printer as offline. A printer without a line has empty text here, matches
    // nothing and becomes idle.
    if (contains_any(lower, STOPPED_WORDS)) {
      printer.state = "stopped";
    } else if (contains_any(lower, PRINTING_WORDS)) {
      printer.state = "printing";
    } else {
      printer.state = "idle";
    }
    printer.online = printer.state != "stopped";
    printer.is_default = name == default_printer;
    if (auto it = display_names.find(name); it != display_names.end()) {
      // Without an entry in the map, display_name keeps its default value.
      printer.display_name = it->second;
    }
    // Takes the original line, not the lowered one, so that text passed through unchanged keeps
    // its letter case.
    if (line) printer.state_message = printer_state_message(*line, name);
    printers.push_back(std::move(printer));
  }
  return printers;
}

boost::asio::awaitable<Result<std::vector<std::string>>> list_printer_names(
    process::CommandRunner run) {
  // Named: gcc 12 destroys a temporary argument inside co_await twice.
  auto spec = lpstat("-e", false);
  auto output = co_await run(std::move(spec));
  if (!output) co_return std::move(output).error();
  co_return parse_printer_names(output->stdout_text);
}

boost::asio::awaitable<Result<std::vector<Printer>>> list_printer_states(
    std::string default_printer, std::map<std::string, std::string> display_names,
    process::CommandRunner run) {
  // Passed as a copy, as run is used again for "-p".
  auto names = co_await list_printer_names(run);
  if (!names) co_return std::move(names).error();
  // A failed "-p" run only costs the states: every printer is then idle.
  auto spec = lpstat("-p", true);
  auto states = co_await run(std::move(spec));
  // Owns the text while printers_from_lpstat looks at it through a view.
  const std::string states_text = states ? std::move(states->stdout_text) : std::string();
  co_return printers_from_lpstat(*names, states_text, default_printer, display_names);
}

}  // namespace orvane::cups
