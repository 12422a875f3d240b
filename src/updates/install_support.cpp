#include "updates/install_support.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace orvane::updates {

bool install_supported(const std::filesystem::path& control_program,
                       const std::vector<ReleaseArtifact>& artifacts) {
  // Read at every call: the service manager may set it after the server started.
  if (const char* manager = std::getenv("ORVANE_SERVICE_MANAGER");
      manager != nullptr && std::string_view(manager) == MANAGER_WITHOUT_INSTALL) {
    return false;
  }
  struct stat st {};
  if (::stat(control_program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return std::any_of(artifacts.begin(), artifacts.end(), [](const ReleaseArtifact& artifact) {
    return artifact.name == SERVER_PACKAGE_NAME;
  });
}

}  // namespace orvane::updates
