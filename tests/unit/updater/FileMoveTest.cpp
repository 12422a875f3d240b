// Moving files and folders: a move never replaces what is at the destination, and a failure
// names the path that failed.
#include <gtest/gtest.h>

#include <filesystem>

#include "OrvaneVivoUpdater/UpdaterPlatform.hpp"
#include "fixtures/updater/TestKit.hpp"

namespace orvane::updater_test {
namespace {

TEST(FileMove, AFailureNamesThePathThatFailed) {
  TempFolder temp;
  const auto move = vivo_updater::FileOperations::system().moveItem;
  const std::string source = temp / "source.app", destination = temp / "destination.app";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string to;
    std::string named;  // the path the failure begins with
  };
  const Case cases[] = {
      {"the source vanished", [] {}, destination, source},
      {"the destination's folder is missing",
       [&] { writeFile(source + "/Contents/Info.plist", "new"); }, temp / "missing/destination.app",
       temp / "missing/destination.app"},
      {"the destination exists",
       [&] {
         writeFile(source + "/Contents/Info.plist", "new");
         writeFile(destination + "/Contents/Info.plist", "old");
       },
       destination, destination},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(source);
    fs::remove_all(destination);
    c.make();
    auto moved = move(source, c.to);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().description.starts_with(c.named + ": ")) << moved.error().description;
  }
  // The last case's destination was not replaced.
  EXPECT_EQ(readFile(destination + "/Contents/Info.plist"), "old");

  fs::remove_all(destination);
  ASSERT_TRUE(move(source, destination));
  EXPECT_EQ(readFile(destination + "/Contents/Info.plist"), "new");
  EXPECT_FALSE(fs::exists(source));
}

}  // namespace
}  // namespace orvane::updater_test
