/*
 * Derives the update settings from one environment variable, the executable's location and the
 * data folder; each lookup that fails falls back to a default instead of an error.
 */
#include "runtime/update_config.hpp"

#include <cstdlib>
#include <system_error>

#include "common/utf8.hpp"

namespace orvane::runtime {

std::string manifest_url_from(const std::optional<std::string>& env_value) {
  if (env_value && is_valid_utf8(*env_value) &&
      (env_value->starts_with("https://") || env_value->starts_with("http://"))) {
    return *env_value;
  }
  return std::string(DEFAULT_MANIFEST_URL);
}

std::filesystem::path control_program_from(const std::optional<std::filesystem::path>& executable) {
  // A path without a folder part ("/" or nothing at all) gives the bare name.
  if (!executable || !executable->has_relative_path()) {
    return std::filesystem::path(CONTROL_PROGRAM_NAME);
  }
  // For example, "/opt/app/server" gives "/opt/app/orvane-edge-ctl".
  return executable->parent_path() / CONTROL_PROGRAM_NAME;
}

std::filesystem::path update_log_path(const std::filesystem::path& data_dir) {
  return data_dir / "logs/update.log";
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code error;
  // The error_code overload reports an unreadable link without throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

UpdateConfig build_update_config(const std::filesystem::path& data_dir) {
  std::optional<std::string> manifest;
  // Null means unset and must not reach the string assignment, so `manifest` then stays empty.
  if (const char* value = std::getenv("ORVANE_VIVO_UPDATE_MANIFEST")) manifest = value;
  return UpdateConfig{manifest_url_from(manifest), control_program_from(current_executable()),
                      update_log_path(data_dir), std::make_shared<AsyncLocked<UpdateState>>()};
}

}  // namespace orvane::runtime
