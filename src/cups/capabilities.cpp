/*
 * Reads a printer's driver options by running lpoptions and turning its text listing into an
 * ordered map from key to choices. The coroutine first validates the name, then looks it up among
 * the names lpstat lists, and only then runs lpoptions; an error at one step ends the chain.
 * Parsing runs no process and reports no error.
 */
#include "cups/capabilities.hpp"

#include <algorithm>
#include <chrono>

#include "cups/printers.hpp"

namespace orvane::cups {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<CapabilityChoice> parse_choices(std::string_view text) {
  std::vector<CapabilityChoice> choices;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !is_ascii_space(text[pos])) ++pos;
    if (pos == start) break;
    std::string_view word = text.substr(start, pos - start);
    CapabilityChoice choice;
    // A leading star marks the current choice: "*A4" gives the value "A4" with selected true. The
    // star is noted before the loop strips it.
    choice.selected = word.front() == '*';
    while (!word.empty() && word.front() == '*') word.remove_prefix(1);
    choice.value = std::string(word);
    choices.push_back(std::move(choice));
  }
  return choices;
}

}  // namespace

PrinterCapabilities parse_printer_capabilities(std::string_view output) {
  PrinterCapabilities capabilities;
  std::size_t pos = 0;
  // With <=, the text after the last newline gets a pass too, even when it is empty; pos = end + 1
  // then passes the size and ends the loop.
  while (pos <= output.size()) {
    auto end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    const auto line = output.substr(pos, end - pos);
    pos = end + 1;

    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto label = line.substr(0, colon);
    // The slash is sought only before the colon, so one inside a choice does not count:
    // "PageSize/Media Size: *A4 Letter" gives the key "PageSize".
    const auto slash = label.find('/');
    if (slash == std::string_view::npos) continue;
    const auto key = label.substr(0, slash);
    if (key.empty() || std::any_of(key.begin(), key.end(), is_ascii_space)) continue;

    auto choices = parse_choices(line.substr(colon + 1));
    auto existing = std::find_if(capabilities.begin(), capabilities.end(),
                                 [&](const auto& entry) { return entry.first == key; });
    if (existing != capabilities.end()) {
      existing->second = std::move(choices);
    } else {
      capabilities.emplace_back(std::string(key), std::move(choices));
    }
  }
  return capabilities;
}

boost::asio::awaitable<Result<PrinterCapabilities>> read_printer_capabilities(
    std::string printer, process::CommandRunner run) {
  if (auto valid = validate_printer_name(printer); !valid) co_return std::move(valid).error();
  // Passed as a copy, since run is needed again for lpoptions below.
  auto names = co_await list_printer_names(run);
  if (!names) co_return std::move(names).error();
  if (std::find(names->begin(), names->end(), printer) == names->end()) {
    co_return Error(std::string(PRINTER_NOT_FOUND));
  }
  process::CommandSpec spec;
  spec.program = std::string(LPOPTIONS_PROGRAM);
  spec.args = {"-p", printer, "-l"};
  spec.timeout = std::chrono::seconds(10);
  auto output = co_await run(std::move(spec));
  if (!output) co_return std::move(output).error();
  co_return parse_printer_capabilities(output->stdout_text);
}

}  // namespace orvane::cups
