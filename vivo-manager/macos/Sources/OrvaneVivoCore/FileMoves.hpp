// Moving a file or folder to a new path, as the updater and the release feed do it.
#pragma once

#include <string>

#include "OrvaneVivoCore/PlatformError.hpp"
#include "OrvaneVivoCore/Result.hpp"

namespace orvane::vivo_core {

// Renames `from` to `to` and never replaces an item already at `to`. Across file systems a
// regular file is copied and the source removed. A failure names the path it concerns: the
// source when it is no longer there, otherwise the destination.
Result<void, PlatformError> moveItem(const std::string& from, const std::string& to);

}  // namespace orvane::vivo_core
