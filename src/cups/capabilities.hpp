// A printer's driver options, from "/usr/bin/lpoptions -p NAME -l".
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "model/api_models.hpp"
#include "process/command_runner.hpp"

namespace orvane::cups {

using CapabilityChoice = model::CapabilityChoice;
// Option key to its choices in listing order. Keys are unique; they keep the
// order of their first line (a later line of the same key replaces the
// choices in place).
using PrinterCapabilities = model::CapabilityMap;

inline constexpr std::string_view LPOPTIONS_PROGRAM = "/usr/bin/lpoptions";
inline constexpr std::string_view PRINTER_NOT_FOUND = "所选打印机不存在";

// Checks the name ("打印机名称无效"), checks that lpstat lists it
// ("所选打印机不存在"), then reads and parses the lpoptions listing (10 s).
boost::asio::awaitable<Result<PrinterCapabilities>> read_printer_capabilities(
    std::string printer, process::CommandRunner run);

// The listing's lines "Key/Label: choice *default choice"; other lines are skipped.
PrinterCapabilities parse_printer_capabilities(std::string_view lpoptions_output);

}  // namespace orvane::cups
