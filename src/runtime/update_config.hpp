// Release-check and upgrade settings, built once at start, with the upgrade
// state behind its asynchronous lock.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/async_mutex.hpp"

namespace orvane::runtime {

inline constexpr std::string_view DEFAULT_MANIFEST_URL =
    "https://releases.orvane.com/orvane/releases/vivo-server/latest/manifest.json";
inline constexpr std::string_view CONTROL_PROGRAM_NAME = "orvane-edge-ctl";

struct UpdateState {
  bool installing = false;
};

struct UpdateConfig {
  std::string manifest_url;
  std::filesystem::path control_program;
  std::filesystem::path update_log;
  // Shared by every copy; only the update operations take it.
  std::shared_ptr<AsyncLocked<UpdateState>> update_state;
};

// ORVANE_VIVO_UPDATE_MANIFEST when it is valid UTF-8 and begins exactly with
// "https://" or "http://" (used unchanged); else DEFAULT_MANIFEST_URL.
std::string manifest_url_from(const std::optional<std::string>& env_value);

// The executable's folder joined with "orvane-edge-ctl"; the bare name when
// the executable path is unknown or has no folder.
std::filesystem::path control_program_from(const std::optional<std::filesystem::path>& executable);

// "logs/update.log" in the data folder.
std::filesystem::path update_log_path(const std::filesystem::path& data_dir);

// The running executable's path as the system reports it.
std::optional<std::filesystem::path> current_executable();

// Reads ORVANE_VIVO_UPDATE_MANIFEST and the executable path; `installing` false.
UpdateConfig build_update_config(const std::filesystem::path& data_dir);

}  // namespace orvane::runtime
