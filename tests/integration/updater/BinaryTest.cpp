// The updater program itself: its exit status, its one line on standard error and its log.
#include <gtest/gtest.h>

#include "fixtures/updater/TestKit.hpp"

#ifndef ORVANE_UPDATER_BINARY
#error "ORVANE_UPDATER_BINARY must name the OrvaneVivoUpdater program"
#endif

namespace orvane::updater_test {
namespace {

TEST(UpdaterProgram, ReportsAFailureOnStandardErrorAndInItsLog) {
  TempFolder home;
  // The folder lies where staged apps belong, but the bundle name is not the expected one. The
  // refusal comes from that path, so a.dmg need not exist.
  const std::string staged = home.path() + "/Library/Caches/Orvane Updates/w/Other.app";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "缺少更新命令\n"},
      {{"prepare", "--dmg", "a.dmg", "--staged-app", staged, "--version", "1.4.0", "--build", "27"},
       "暂存 App 路径无效\n"},
  };
  for (const auto& [words, message] : cases) {
    // The env program sets HOME for the child alone, which sends its log into the temporary home.
    std::vector<std::string> arguments{"HOME=" + home.path(), ORVANE_UPDATER_BINARY};
    arguments.insert(arguments.end(), words.begin(), words.end());
    auto ran = vivo_core::runProcess("/usr/bin/env", arguments);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran.value().exitedNormally);
    EXPECT_EQ(ran.value().terminationStatus, 1);
    EXPECT_EQ(ran.value().standardOutput, "");
    EXPECT_EQ(ran.value().standardError, message);
  }
  // Both runs share one home, so two lines show that the second run appends. The text before the
  // closing bracket varies and is not compared.
  const auto log = readLines(home.path() + "/Library/Logs/Orvane Vivo/updater.log");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].ends_with("] Updater error: 缺少更新命令"));
  EXPECT_TRUE(log[1].ends_with("] Updater error: 暂存 App 路径无效"));
}

}  // namespace
}  // namespace orvane::updater_test
