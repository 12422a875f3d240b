#include "runtime/queue_context.hpp"

namespace orvane::runtime {

std::filesystem::path libreoffice_path_from(const std::optional<std::string>& env_value) {
  if (env_value) return std::filesystem::path(*env_value);
  return std::filesystem::path(DEFAULT_LIBREOFFICE_PATH);
}

}  // namespace orvane::runtime
