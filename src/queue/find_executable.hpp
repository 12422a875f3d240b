// Whether a configured converter program can be started at all.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runtime/blocking_pool.hpp"

namespace orvane::queue {

// Yes when a candidate is a regular file (symbolic links followed) with at
// least one execute bit. A bare name (no "/") gives one candidate per folder
// of PATH, in order; any other text is its own only candidate (relative to the
// working folder). The empty text never matches. Blocking.
bool is_executable_program(const std::string& program);

// The candidate that makes is_executable_program say yes, if any. Blocking.
std::optional<std::string> executable_path(const std::string& program);

// is_executable_program on the blocking pool; never fails (a failed task
// counts as no).
boost::asio::awaitable<bool> find_executable(runtime::BlockingPool pool, std::string program);

}  // namespace orvane::queue
