/*
 * Raises the process's soft open-files limit, counts the descriptors in use, and works out from
 * two such numbers how many connections may take.
 */
#include "main/descriptors.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

namespace orvane::startup {

std::size_t raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  rlim_t wanted = limit.rlim_max;
#ifdef __APPLE__
  // macOS refuses a soft limit above OPEN_MAX whatever the hard limit says.
  wanted = std::min<rlim_t>(wanted, OPEN_MAX);
#endif
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    // A refused raise leaves `limit` as first read, so the old soft limit is returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t open_descriptor_count() {
#ifdef __APPLE__
  const char* folder = "/dev/fd";
#else
  const char* folder = "/proc/self/fd";
#endif
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  if (ec || count == 0) return 32;
  return count - 1;  // the listing's own descriptor
}

std::size_t connection_budget(std::size_t limit, std::size_t open) {
  // With limit 1024 and 32 open, the reserve is 256 and 736 remain; with 80 and 20, 20 + 64
  // exceeds 80, so half of the free 60 is given: 30.
  const std::size_t reserve = std::max(MIN_DESCRIPTOR_RESERVE, limit / 4);
  if (limit > open + reserve) return limit - open - reserve;
  const std::size_t free = limit > open ? limit - open : 0;
  return std::max<std::size_t>(1, free / 2);
}

}  // namespace orvane::startup
