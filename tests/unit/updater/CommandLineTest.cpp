#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "OrvaneVivoUpdater/ParsedArguments.hpp"
#include "OrvaneVivoUpdater/UpdaterEntry.hpp"
#include "OrvaneVivoUpdater/UpdaterError.hpp"
#include "fixtures/updater/TestKit.hpp"

namespace orvane::vivo_updater {
namespace {

using updater_test::readLines;
using updater_test::TempFolder;
using Words = std::vector<std::string>;

class UpdaterCommandLine : public ::testing::Test {
 protected:
  UpdaterCommandLine() {
    platform.homeDirectory = [this] { return home.path(); };
    // No stand-ins: a command that reaches a tool fails on its start.
    platform.tools = {home / "none", home / "none", home / "none", home / "none", home / "none"};
  }
  int run(const Words& words) {
    err.str("");
    return runUpdater(words, platform, err);
  }
  std::vector<std::string> log() const {
    return readLines(home.path() + "/Library/Logs/Orvane Vivo/updater.log");
  }

  TempFolder home;
  UpdaterPlatform platform = UpdaterPlatform::system();
  std::ostringstream err;
};

TEST_F(UpdaterCommandLine, MalformedCommandLinesFailWithTheirOwnSentence) {
  const std::string app = home.path() + "/Library/Caches/Orvane Updates/w/Orvane Vivo.app";
  struct Case {
    Words words;
    std::string message;
  };
  const Case cases[] = {
      {{}, "缺少更新命令"},
      {{"prepare", "--dmg"}, "更新参数格式无效：--dmg"},
      {{"prepare", "x.dmg"}, "更新参数格式无效：x.dmg"},
      {{"upgrade", "--dmg"}, "更新参数格式无效：--dmg"},
      {{"upgrade"}, "未知更新命令：upgrade"},
      {{"Prepare"}, "未知更新命令：Prepare"},
      {{"prepare"}, "缺少更新参数：--dmg"},
      {{"prepare", "--dmg", "a.dmg", "--staged-app", app, "--version", "1.4.0", "--build", "7.0"},
       "更新参数不是数字：--build"},
      {{"prepare", "--dmg", "a.dmg", "--staged-app", app, "--version", "1.4.0", "--build", ""},
       "缺少更新参数：--build"},
      {{"install", "--staged-app", app, "--target-app", "/Applications/Orvane Vivo.app",
        "--work-dir", "w", "--version", "1.4.0", "--build", "27", "--parent-pid", "2147483648"},
       "更新参数不是数字：--parent-pid"},
      {{"install", "--staged-app", app, "--target-app", "/Applications/Orvane Vivo.app",
        "--work-dir", "w", "--version", "1.4.0", "--build", "27", "--parent-pid",
        "99999999999999999999"},
       "更新参数不是数字：--parent-pid"},
      {{"prepare", "--dmg", "a.dmg", "--staged-app", app + " ", "--version", "1", "--build", "1"},
       "暂存 App 路径无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run(c.words), 1);
    EXPECT_EQ(err.str(), c.message + "\n");
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with("] Updater error: " + c.message)) << lines.back();
  }
  for (const auto& line : log()) {
    EXPECT_EQ(line.find("Waiting for manager process"), std::string::npos);
    EXPECT_EQ(line.find("Preparing manager update"), std::string::npos);
  }
}

TEST_F(UpdaterCommandLine, LogLinesCarryABracketedUtcTime) {
  run({});
  run({"upgrade"});
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex form(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] Updater error: .+)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, form)) << line;
}

TEST_F(UpdaterCommandLine, AMissingLogFolderDoesNotStopTheCommand) {
  updater_test::writeFile(home.path() + "/Library", "a file where the folder should be");
  EXPECT_EQ(run({"upgrade"}), 1);
  EXPECT_EQ(err.str(), "未知更新命令：upgrade\n");
}

TEST_F(UpdaterCommandLine, AToolThatCannotStartIsReportedWithTheSystemsText) {
  const std::string app = home.path() + "/Library/Caches/Orvane Updates/w/Orvane Vivo.app";
  platform.mountRoot = home.path();
  EXPECT_EQ(run({"prepare", "--dmg", "a.dmg", "--staged-app", app, "--version", "1.4.0", "--build",
                 "27"}),
            1);
  EXPECT_NE(err.str().find(home / "none"), std::string::npos) << err.str();
  EXPECT_TRUE(log().front().ends_with("Preparing manager update 1.4.0 (27)"));
}

TEST(ParsedArguments, ReadsPairsAndKeepsTheLastValue) {
  auto parsed =
      ParsedArguments::parse({"--version", "--build", "--build", "7", "--x", "1", "--x", "2"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().required("--version").value(), "--build");
  EXPECT_EQ(parsed.value().requiredInt("--build").value(), 7);
  EXPECT_EQ(parsed.value().required("--x").value(), "2");
}

TEST(ParsedArguments, ReadsDecimalIntegersOnly) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"+7", 7},
      {"007", 7},
      {"-7", -7},
      {"-9223372036854775808", INT64_MIN},
      {"7.0", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"abc", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = ParsedArguments::parse({"--build", c.value});
    auto value = parsed.value().requiredInt("--build");
    if (c.expected) {
      ASSERT_TRUE(value) << c.value;
      EXPECT_EQ(value.value(), *c.expected);
    } else {
      ASSERT_FALSE(value) << c.value;
      EXPECT_EQ(value.error().description(), "更新参数不是数字：--build");
    }
  }
}

TEST(UpdaterError, Descriptions) {
  const std::pair<UpdaterError, std::string> cases[] = {
      {UpdaterError::invalidArguments("x"), "x"},
      {UpdaterError::commandFailed("/usr/bin/ditto", ""), "执行 /usr/bin/ditto 失败"},
      {UpdaterError::commandFailed("/usr/bin/ditto", "no"), "执行 /usr/bin/ditto 失败：no"},
      {UpdaterError::invalidApplication("版本号不匹配"), "App 安全校验失败：版本号不匹配"},
      {UpdaterError::invalidDiskImage(), "安装包中没有找到 Orvane Vivo"},
      {UpdaterError::unsupportedInstallLocation(), "只允许更新“应用程序”文件夹中的 Orvane Vivo"},
      {UpdaterError::parentDidNotExit(), "旧版 Vivo 管理器未能退出，更新已取消"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.errorDescription(), text);
}

}  // namespace
}  // namespace orvane::vivo_updater
