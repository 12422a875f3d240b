// The process's open-files limit and the share of it that connections and
// the uploads they write may take: the rest stays for the server's own work
// (the store, CUPS, the converters' pipes, prepared files).
#pragma once

#include <cstddef>

namespace orvane::startup {

// Descriptors kept from connections beyond those open at start: a quarter
// of the limit, and never fewer than this.
inline constexpr std::size_t MIN_DESCRIPTOR_RESERVE = 64;

// Raises the soft open-files limit to the hard one (a service gets 1024 by
// default, which a few idle clients use up) and gives the limit in force.
std::size_t raise_open_files_limit();

// How many descriptors are open now (a guess of 32 when they cannot be counted).
std::size_t open_descriptor_count();

// How many descriptors connections and the upload files they write may take
// at once with `limit` descriptors of which `open` are taken: the limit less
// those and the reserve (at least one, half of what is free when the limit
// is too small for a reserve).
std::size_t connection_budget(std::size_t limit, std::size_t open);

}  // namespace orvane::startup
