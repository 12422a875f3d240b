// Replacing a file at once with a copy of another, so that a reader sees the
// old file or the new one, never a part of either.
#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace orvane::queue {

// Copies `source` into a new hidden file (".tmp" and six random characters)
// in `target`'s folder, with `target`'s permission bits, makes it durable and
// renames it over `target`. On an error (the system's) `target` is as it was
// and the hidden file is gone. Blocking.
Status replace_with_copy(const std::filesystem::path& target, const std::filesystem::path& source);

}  // namespace orvane::queue
