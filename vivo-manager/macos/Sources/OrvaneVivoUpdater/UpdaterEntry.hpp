// The updater's entry: reads the command line, runs one command and reports its outcome.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "OrvaneVivoUpdater/UpdaterPlatform.hpp"

namespace orvane::vivo_updater {

// `words` are the command-line words after the program path. Returns the exit status: 0 on
// success (nothing printed), 1 on failure (one line on `standardError`, and a log line).
int runUpdater(const std::vector<std::string>& words, const UpdaterPlatform& platform,
               std::ostream& standardError);

}  // namespace orvane::vivo_updater
