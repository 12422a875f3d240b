/*
 * Checks when an update can be installed in place: the control program must be a file, the release
 * must list the server package, and the service manager must not be procd. The test varies one
 * condition at a time around a supported setup. It changes the process environment, so it unsets
 * the variable first and last.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "updates/install_support.hpp"

namespace orvane::updates {
namespace {

ReleaseArtifact package(std::string name) {
  return ReleaseArtifact{std::move(name), 1, std::string(64, 'a'), "https://x/p"};
}

TEST(InstallSupport, NeedsTheControlProgramThePackageAndNoProcd) {
  testing::TempDir dir;
  const std::filesystem::path ctl = dir.path() + "/orvane-edge-ctl";
  // Written without execute permission, and still enough to count as present.
  std::ofstream(ctl) << "#!/bin/sh\n";
  std::filesystem::create_symlink(ctl, dir.path() + "/link");
  std::filesystem::create_directory(dir.path() + "/folder");
  // The package comes second, so the search must go past the first artifact.
  const std::vector<ReleaseArtifact> ours = {package("other.zip"),
                                             package(std::string(SERVER_PACKAGE_NAME))};

  ::unsetenv("ORVANE_SERVICE_MANAGER");
  EXPECT_TRUE(install_supported(ctl, ours));
  EXPECT_TRUE(install_supported(dir.path() + "/link", ours));
  EXPECT_FALSE(install_supported(dir.path() + "/missing", ours));
  EXPECT_FALSE(install_supported(dir.path() + "/folder", ours));
  EXPECT_FALSE(install_supported(ctl, {}));
  EXPECT_FALSE(install_supported(ctl, {package("orvane-edge-server-darwin-arm64.tar.gz")}));

  // The variable is read at every call.
  for (const char* other : {"PROCD", "systemd", ""}) {
    ::setenv("ORVANE_SERVICE_MANAGER", other, 1);
    // Just the exact lower-case "procd" blocks the install; other spellings and an empty value do
    // not.
    EXPECT_TRUE(install_supported(ctl, ours)) << other;
  }
  ::setenv("ORVANE_SERVICE_MANAGER", "procd", 1);
  EXPECT_FALSE(install_supported(ctl, ours));
  ::unsetenv("ORVANE_SERVICE_MANAGER");
  // Support returns once the variable is gone, so no earlier answer was kept.
  EXPECT_TRUE(install_supported(ctl, ours));
}

}  // namespace
}  // namespace orvane::updates
