// Replacing a file at once with a copy of another, so that a reader sees the
// old file or the new one, never a part of either.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace orvane::queue {

// Copies `source` (its first `length` bytes, when given) into a new hidden
// file (".tmp" and six random characters) in `target`'s folder, with
// `target`'s permission bits (0600 for a new file), makes it durable and
// renames it over `target`; `source` may be `target` itself. On an error (the
// system's) `target` is as it was and the hidden file is gone. Blocking.
Status replace_with_copy(const std::filesystem::path& target, const std::filesystem::path& source,
                         std::optional<std::uint64_t> length = std::nullopt);

}  // namespace orvane::queue
