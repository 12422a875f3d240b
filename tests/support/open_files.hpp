// This process's own open-files limit, for tests and benchmarks that hold
// many connections (a server they start inherits it unless told otherwise).
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <optional>

namespace orvane::testing {

// Raises the soft limit to `wanted`, or to the hard limit when none; never
// above the hard limit, never lower than it was. Gives the hard limit.
inline rlim_t raise_own_open_files_limit(std::optional<rlim_t> wanted = std::nullopt) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t target = std::min(wanted.value_or(limit.rlim_max), limit.rlim_max);
  if (limit.rlim_cur < target) {
    limit.rlim_cur = target;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_max;
}

}  // namespace orvane::testing
