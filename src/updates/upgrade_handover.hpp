// The upgrade hand-over: the control program's "upgrade" command submitted
// to the system's job launcher, which runs it outside the server process
// with its output going to the update log. The server waits only for the
// launcher, never for the upgrade.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/time.hpp"
#include "process/command_runner.hpp"

namespace orvane::updates {

// The launcher could not be run; with "：" and its report when it refused.
inline constexpr std::string_view HANDOVER_NOT_STARTED = "无法启动独立升级任务";
inline constexpr std::string_view JOB_LABEL_PREFIX = "dev.orvane.update.";
// The launcher only registers the job and returns.
inline constexpr std::chrono::seconds HANDOVER_TIME_LIMIT{30};

struct UpgradeHandover {
  std::filesystem::path job_launcher;     // "/bin/launchctl", or our own on Linux
  std::filesystem::path control_program;  // orvane-edge-ctl
  std::filesystem::path update_log;       // receives the job's output and errors
  std::string version;                    // the release to install
  std::chrono::nanoseconds time_limit = HANDOVER_TIME_LIMIT;
  process::CommandRunner run{};  // the services' runner
};

// "dev.orvane.update." and the Unix time in milliseconds.
std::string job_label(Timestamp now);

// "submit" "-l" label "-o" log "-e" log "--" control-program "upgrade"
// "--version" version "--json".
std::vector<std::string> job_launcher_arguments(std::string_view label,
                                                const std::filesystem::path& update_log,
                                                const std::filesystem::path& control_program,
                                                std::string_view version);

// Creates the update log's folder (on `blocking`), then runs the launcher.
// Errors: the system's description of a folder that cannot be made
// ("Permission denied (os error 13)"), HANDOVER_NOT_STARTED when the launcher
// cannot be run, or HANDOVER_NOT_STARTED + "：" + its trimmed standard error
// when it refuses the job.
boost::asio::awaitable<Status> hand_over_upgrade(UpgradeHandover handover,
                                                 boost::asio::any_io_executor blocking);

}  // namespace orvane::updates
