// A home folder, stand-in tools and a private mount root for one updater run.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "OrvaneVivoUpdater/UpdaterEntry.hpp"
#include "fixtures/updater/TestKit.hpp"

namespace orvane::updater_test {

using Words = std::vector<std::string>;

class UpdaterFixture : public ::testing::Test {
 protected:
  UpdaterFixture() : tools(temp / "bin") {
    fs::create_directories(home);
    fs::create_directories(mountRoot);
    // The lambda holds its own copy of the path.
    platform.homeDirectory = [h = home] { return h; };
    platform.mountRoot = mountRoot;
    platform.tools = {tools.tool("hdiutil"), tools.tool("ditto"), tools.tool("codesign"),
                      tools.tool("spctl"), tools.tool("open")};
  }

  int run(const Words& words) {
    // Clears the previous run's text, so `err` describes the latest run only.
    err.str("");
    return vivo_updater::runUpdater(words, platform, err);
  }
  std::vector<std::string> log() const {
    return readLines(home + "/Library/Logs/Orvane Vivo/updater.log");
  }
  bool logHas(const std::string& text) const {
    for (const auto& line : log()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code, a missing folder yields an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A plain text search that needs the `<string>` tag directly after the key; otherwise the result
  // is empty.
  static std::string versionOf(const std::string& app) {
    const std::string plist = readFile(app + "/Contents/Info.plist");
    const std::string key = "<key>CFBundleShortVersionString</key><string>";
    const std::size_t at = plist.find(key);
    if (at == std::string::npos) return {};
    return plist.substr(at + key.size(), plist.find('<', at + key.size()) - at - key.size());
  }

  // Must stay first: members are built in declaration order, and the paths and `tools` derive from
  // it. It is also destroyed last.
  TempFolder temp;
  std::string home = temp / "home";
  std::string mountRoot = temp / "mnt";
  std::string cacheRoot = home + "/Library/Caches/Orvane Updates";
  StandIns tools;
  // Starts from the system's settings; the constructor then replaces the home folder, mount root
  // and tools.
  vivo_updater::UpdaterPlatform platform = vivo_updater::UpdaterPlatform::system();
  std::ostringstream err;
};

}  // namespace orvane::updater_test
