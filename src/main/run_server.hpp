// The start-up sequence of orvane-edge-server and its serving until a stop signal.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"

namespace orvane::startup {

// Runs the whole life of the server for the given arguments (without the
// program name). Success means a clean end: the version or data check line
// was written, or a stop signal ended serving.
Status run_server(const std::vector<std::string>& args);

// Writes a start-up failure to standard error in the "Error: …" form.
void report_startup_error(const Error& error);

}  // namespace orvane::startup
