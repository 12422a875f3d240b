// An error of the operating system (a file operation, the start of a program, a download),
// carried with the system's own description.
#pragma once

#include <string>

namespace orvane::vivo_core {

struct PlatformError {
  std::string description;

  // The system's text for `error_number`, after what was being done and to what:
  // "<path>: No such file or directory".
  static PlatformError fromErrno(int error_number, const std::string& subject);

  bool operator==(const PlatformError&) const = default;
};

}  // namespace orvane::vivo_core
