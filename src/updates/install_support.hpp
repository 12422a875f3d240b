// Whether this installation can hand an upgrade to its control program.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "updates/release_manifest.hpp"

namespace orvane::updates {

// The package of this server in a release: "orvane-edge-server-{os}-{cpu}.tar.gz".
inline constexpr std::string_view SERVER_PACKAGE_NAME = "orvane-edge-server-darwin-x86_64.tar.gz";

// The service manager under which installing from the admin page is off.
inline constexpr std::string_view MANAGER_WITHOUT_INSTALL = "procd";

// False when ORVANE_SERVICE_MANAGER (read at every call) is exactly "procd",
// when `control_program` is no regular file (links followed), or when no
// artifact is SERVER_PACKAGE_NAME. Never fails.
bool install_supported(const std::filesystem::path& control_program,
                       const std::vector<ReleaseArtifact>& artifacts);

}  // namespace orvane::updates
