// Starts a program directly (no shell, no search path) and captures its two output streams.
#pragma once

#include <string>
#include <vector>

#include "OrvaneVivoCore/PlatformError.hpp"
#include "OrvaneVivoCore/Result.hpp"

namespace orvane::vivo_core {

struct ProcessOutput {
  std::string standardOutput;  // raw bytes
  std::string standardError;   // raw bytes
  // The exit status of a program that exited, or the number of the signal that ended it.
  int terminationStatus = 0;
  bool exitedNormally = true;

  bool succeeded() const { return exitedNormally && terminationStatus == 0; }
};

// Runs `program` (an absolute path) with `arguments`, inheriting the environment, the working
// folder and standard input. Both output streams are drained together until they close, so a
// program that writes more than a pipe holds never blocks; then the program is waited for.
// There is no time limit and no size limit. Fails only when the program cannot be started.
Result<ProcessOutput, PlatformError> runProcess(const std::string& program,
                                                const std::vector<std::string>& arguments);

}  // namespace orvane::vivo_core
