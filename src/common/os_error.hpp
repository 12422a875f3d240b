// The text of an operating-system error number.
#pragma once

#include <string>

namespace orvane {

// The operating system's message for an errno value and the number, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace orvane
