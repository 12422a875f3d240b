// Random identifiers from the system's random source.
#pragma once

#include <string>

namespace orvane::vivo_core {

// A random (version 4) UUID in upper-case hyphenated form, 8-4-4-4-12 hexadecimal digits.
std::string makeUuidUpper();

}  // namespace orvane::vivo_core
