#include "process/platform.hpp"

#include <system_error>

namespace orvane::process::platform {

std::filesystem::path image_tool_beside(const std::filesystem::path& executable) {
#ifdef __APPLE__
  (void)executable;
  return std::filesystem::path(SYSTEM_IMAGE_TOOL);
#else
  const auto folder = executable.parent_path();
  if (folder.empty()) return std::filesystem::path(IMAGE_TOOL_FILE_NAME);
  return folder / IMAGE_TOOL_FILE_NAME;
#endif
}

std::filesystem::path image_tool_program() {
#ifdef __APPLE__
  return std::filesystem::path(SYSTEM_IMAGE_TOOL);
#else
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(IMAGE_TOOL_FILE_NAME);
  return image_tool_beside(executable);
#endif
}

}  // namespace orvane::process::platform
