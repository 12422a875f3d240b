// SHA-256 digests as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

#include "OrvaneVivoCore/PlatformError.hpp"
#include "OrvaneVivoCore/Result.hpp"

namespace orvane::vivo_core {

std::string sha256Hex(std::string_view bytes);

// Reads the whole file once and digests it.
Result<std::string, PlatformError> sha256HexOfFile(const std::string& path);

}  // namespace orvane::vivo_core
