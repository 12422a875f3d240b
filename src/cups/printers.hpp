// Printers and their states, from the CUPS tool "/usr/bin/lpstat".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "model/api_models.hpp"
#include "process/command_runner.hpp"

namespace orvane::cups {

// A printer as the server reports it (also the API's printer model).
using Printer = model::Printer;

inline constexpr std::string_view LPSTAT_PROGRAM = "/usr/bin/lpstat";
inline constexpr std::string_view INVALID_PRINTER_NAME = "打印机名称无效";

// 1 to 127 bytes of ASCII letters, digits, "_", "." and "-"; else
// "打印机名称无效".
Status validate_printer_name(std::string_view name);

// The printer names of "lpstat -e" (10 s), in output order: each line
// trimmed, empty lines dropped. The runner's error is returned unchanged.
boost::asio::awaitable<Result<std::vector<std::string>>> list_printer_names(
    process::CommandRunner run);

// One Printer per name of list_printer_names, in that order, with its state
// from "lpstat -p" (10 s; a failed run counts as empty output).
boost::asio::awaitable<Result<std::vector<Printer>>> list_printer_states(
    std::string default_printer, std::map<std::string, std::string> display_names,
    process::CommandRunner run);

// The display text of one lpstat status line: a headline and, when the line
// tells since when the printer is enabled, a second line "启用时间：…".
// Never fails; lines it does not recognise pass through trimmed.
std::string printer_state_message(std::string_view line, std::string_view name);

// Parsing of the tools' output (the parts of the operations above that do
// not run anything).
std::vector<std::string> parse_printer_names(std::string_view lpstat_e_output);
std::vector<Printer> printers_from_lpstat(const std::vector<std::string>& names,
                                          std::string_view lpstat_p_output,
                                          std::string_view default_printer,
                                          const std::map<std::string, std::string>& display_names);

}  // namespace orvane::cups
