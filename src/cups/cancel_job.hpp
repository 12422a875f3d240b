// Withdrawing a job from CUPS with the CUPS tool "/usr/bin/cancel".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "process/command_runner.hpp"

namespace orvane::cups {

inline constexpr std::string_view CANCEL_PROGRAM = "/usr/bin/cancel";
inline constexpr std::chrono::seconds CANCEL_TIMEOUT{30};

// Checks the request id (parse_request_id: "打印任务编号无效"), then runs
// "/usr/bin/cancel <request id>" (30 s); the runner's error is returned
// unchanged.
boost::asio::awaitable<Status> cancel_job(const process::CommandRunner& run,
                                          std::string request_id);

}  // namespace orvane::cups
