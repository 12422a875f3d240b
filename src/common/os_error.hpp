// The text and the kind of an operating-system error number.
#pragma once

#include <string>

#include "common/error.hpp"

namespace orvane {

// What an errno value says of the server's means: no_space for a full disk
// or an exhausted quota, else other.
ErrorKind os_error_kind(int error_number);

// The operating system's message for an errno value and the number, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace orvane
