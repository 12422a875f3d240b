#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>

#include "UpdaterFixture.hpp"

namespace orvane::updater_test {
namespace {

// Holds one image path and one staging path, which the tests share with `prepare`.
class UpdaterPrepare : public UpdaterFixture {
 protected:
  // Gives the image path a file that is no image, so a test that skips `buildImage` reaches the
  // attach step and fails there.
  UpdaterPrepare() { writeFile(image, "not yet built"); }

  // Builds the image with the app (or without, when `app` is none).
  void buildImage(const std::optional<AppSpec>& app) {
    const std::string volume = temp / "volume";
    // Tests call this repeatedly; clearing the volume keeps files of an earlier case out of the
    // next image.
    fs::remove_all(volume);
    fs::create_directories(volume);
    // Keeps the volume from being empty when there is no app.
    writeFile(volume + "/.background/picture.png", "png");
    if (app) makeApp(volume + "/Orvane Vivo.app", *app);
    makeImage(volume, image);
  }
  int prepare(const std::string& stagedPath) {
    // Version and build are fixed, so a default `AppSpec` has to match 1.4.0 and 27 to pass.
    return run({"prepare", "--dmg", image, "--staged-app", stagedPath, "--version", "1.4.0",
                "--build", "27"});
  }

  std::string image = temp / "Orvane Vivo 1.4.0.dmg";
  std::string staged = cacheRoot + "/p1/Orvane Vivo.app";
};

TEST_F(UpdaterPrepare, StagesAVerifiedCopyAndDetachesTheImage) {
  buildImage(AppSpec{});
  ASSERT_EQ(prepare(staged), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(readFile(staged + "/Contents/Info.plist"),
            readFile(temp / "volume/Orvane Vivo.app/Contents/Info.plist"));

  // Exactly one attach and one detach.
  const auto hdiutil = tools.calls("hdiutil");
  ASSERT_EQ(hdiutil.size(), 2u);
  // Word 5 is the value after `-mountpoint`; it is random for each run, so it is read back from
  // the call.
  const std::string mountPoint = hdiutil[0].at(5);
  // The folder name ends in an upper-case version 4 UUID: the third group starts with 4, the
  // fourth with 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(
      mountPoint, std::regex(mountRoot + "/orvane-edge-update-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
                                         "[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << mountPoint;
  EXPECT_EQ(hdiutil[0], (Words{"hdiutil", "attach", "-nobrowse", "-readonly", "-mountpoint",
                               mountPoint, "-plist", image}));
  EXPECT_EQ(hdiutil[1], (Words{"hdiutil", "detach", mountPoint}));
  // The mount point is open to its owner alone while the image is attached.
  EXPECT_EQ(tools.mountPointModes(), Words{"700"});
  EXPECT_EQ(entries(mountRoot), Words{});

  const std::string source = mountPoint + "/Orvane Vivo.app";
  EXPECT_EQ(tools.calls("ditto"), (std::vector<Words>{{"ditto", source, staged}}));
  // The signature is checked on the mounted app and again on the staged copy, so damage or change
  // during copying would be caught.
  EXPECT_EQ(
      tools.calls("codesign"),
      (std::vector<Words>{{"codesign", "--verify", "--deep", "--strict", "--verbose=2", source},
                          {"codesign", "--display", "--verbose=4", source},
                          {"codesign", "--verify", "--deep", "--strict", "--verbose=2", staged},
                          {"codesign", "--display", "--verbose=4", staged}}));
  EXPECT_EQ(
      tools.calls("spctl"),
      (std::vector<Words>{{"spctl", "--assess", "--type", "execute", "--verbose=2", source},
                          {"spctl", "--assess", "--type", "execute", "--verbose=2", staged}}));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] Preparing manager update 1.4.0 (27)"));
  EXPECT_TRUE(lines[1].ends_with("] Manager update is staged and verified"));
}

TEST_F(UpdaterPrepare, EachFailingCheckGivesItsOwnMessageAndLeavesNothingBehind) {
  // An empty optional leaves the build out of the property list.
  const auto withBuild = [](std::optional<std::string> xml) {
    AppSpec s;
    s.buildXml = xml;
    return s;
  };
  const auto withTeam = [](const char* team) {
    AppSpec s;
    s.team = team;
    return s;
  };
  const auto withMarker = [](const char* marker) {
    AppSpec s;
    s.markers = {marker};
    return s;
  };
  AppSpec noIdentifier;
  noIdentifier.identifier.reset();
  AppSpec otherIdentifier;
  otherIdentifier.identifier = "dev.orvane.other";
  AppSpec numericVersion;
  numericVersion.shortVersionXml = "<integer>1</integer>";
  AppSpec unsigned_app;
  unsigned_app.team.reset();
  // The signature's own team is wrong here; the marker file, filled in below, adds a line with a
  // different team.
  AppSpec injectedTeam = withTeam("ZZZZZ99999");
  injectedTeam.markers = {"Contents/_CodeSignature/standin-display-extra"};
  AppSpec doubledTeam = AppSpec{};
  doubledTeam.markers = {"Contents/_CodeSignature/standin-display-extra"};

  const std::string hdiutil = tools.tool("hdiutil");
  const std::string codesign = tools.tool("codesign");
  // One way to spoil the image or a tool, with the message it must give. An empty mode leaves the
  // tool behaving normally.
  struct Case {
    const char* what;
    std::optional<AppSpec> app;
    std::string hdiutilMode;
    std::string message;  // exact, or a prefix when it ends with "…"
    std::string dittoMode = "";
  };
  // Comparisons are exact: `027` and `27.0` do not equal build 27, a trailing blank spoils a team,
  // and a version stored as an integer is no version. The cases with a changed mount report keep a
  // good app, so only the report can cause the refusal.
  const Case cases[] = {
      {"no app in the image", std::nullopt, "", "安装包中没有找到 Orvane Vivo"},
      {"no entities", AppSpec{}, "no-entities", "安装包中没有找到 Orvane Vivo"},
      {"entity that is no dictionary", AppSpec{}, "string-entity", "安装包中没有找到 Orvane Vivo"},
      {"no mount point", AppSpec{}, "no-mount-point", "安装包中没有找到 Orvane Vivo"},
      {"another mount point", AppSpec{}, "other-mount-point", "安装包中没有找到 Orvane Vivo"},
      {"unreadable report", AppSpec{}, "bad-plist", "The mount report of " + hdiutil + "…"},
      {"no identifier", noIdentifier, "", "App 安全校验失败：Bundle ID 不匹配"},
      {"other identifier", otherIdentifier, "", "App 安全校验失败：Bundle ID 不匹配"},
      {"numeric version", numericVersion, "", "App 安全校验失败：版本号不匹配"},
      {"other version", appVersion("1.4.1", "27"), "", "App 安全校验失败：版本号不匹配"},
      {"build 027", withBuild("<string>027</string>"), "", "App 安全校验失败：构建号不匹配"},
      {"build 27.0", withBuild("<string>27.0</string>"), "", "App 安全校验失败：构建号不匹配"},
      {"no build", withBuild(std::nullopt), "", "App 安全校验失败：构建号不匹配"},
      {"other team", withTeam("ZZZZZ99999"), "", "App 安全校验失败：开发者身份不匹配"},
      {"team with a blank", withTeam("ABCDE12345 "), "", "App 安全校验失败：开发者身份不匹配"},
      {"injected team line", injectedTeam, "", "App 安全校验失败：开发者身份不匹配"},
      {"two team lines", doubledTeam, "", "App 安全校验失败：开发者身份不匹配"},
      {"unsigned", unsigned_app, "", "执行 " + codesign + " 失败：…"},
      {"silent codesign", withMarker("Contents/_CodeSignature/standin-silent"), "",
       "执行 " + codesign + " 失败"},
      {"gatekeeper", withMarker("Contents/_CodeSignature/standin-gatekeeper-reject"), "",
       "执行 " + tools.tool("spctl") + " 失败：…"},
      {"copy fails", AppSpec{}, "",
       "执行 " + tools.tool("ditto") + " 失败：ditto: " + staged + ": Permission denied", "fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The call log is cleared for each case, otherwise the count of two `hdiutil` calls below
    // would include earlier cases.
    fs::remove_all(tools.tool("calls.log"));
    // Set for each case, including to empty, so a mode does not leak into the next one.
    tools.setMode("hdiutil", c.hdiutilMode);
    tools.setMode("ditto", c.dittoMode);
    buildImage(c.app);
    // The marker's text is written after `buildImage`, so the image has to be made again to
    // contain it.
    if (c.what == std::string("injected team line")) {
      writeFile(temp / "volume/Orvane Vivo.app/Contents/_CodeSignature/standin-display-extra",
                "Identifier=x\nTeamIdentifier=ABCDE12345\n");
      makeImage(temp / "volume", image);
    }
    // The default team passes by itself; the additional team line alone makes this app fail.
    if (c.what == std::string("two team lines")) {
      writeFile(temp / "volume/Orvane Vivo.app/Contents/_CodeSignature/standin-display-extra",
                "TeamIdentifier=ABCDE12345\n");
      makeImage(temp / "volume", image);
    }
    EXPECT_EQ(prepare(staged), 1);
    const std::string shown = err.str();
    if (c.message.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so its length is measured rather than assumed to
      // be one.
      const std::string prefix = c.message.substr(0, c.message.size() - std::string("…").size());
      EXPECT_TRUE(shown.starts_with(prefix)) << shown;
      // The prefix and the final newline make `prefix.size() + 1`; anything longer shows that the
      // tool's own words were included.
      EXPECT_GT(shown.size(), prefix.size() + 1);
    } else {
      EXPECT_EQ(shown, c.message + "\n");
    }
    // The image is detached even when the mount report was unusable or the copy failed.
    EXPECT_EQ(tools.calls("hdiutil").size(), 2u);
    EXPECT_EQ(tools.calls("hdiutil").back().at(1), "detach");
    EXPECT_EQ(entries(mountRoot), Words{});
    EXPECT_FALSE(fs::exists(staged));
    // The updater log is not cleared in this loop, so this also covers the cases before.
    EXPECT_FALSE(logHas("Manager update is staged and verified"));
  }
}

// An Info.plist that is no regular file of a sensible size inside the bundle is never read: the
// bundle counts as one that cannot be opened, and the run still ends cleanly.
TEST_F(UpdaterPrepare, AHostileInfoPlistIsRefusedWithoutReadingIt) {
  const std::string volume = temp / "volume";
  const std::string app = volume + "/Orvane Vivo.app";
  const std::string plist = app + "/Contents/Info.plist";
  makeApp(app, AppSpec{});
  // Taken from an intact bundle before any case changes it; two cases reuse the text.
  const std::string validPlist = readFile(plist);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // Reading `/dev/zero` would never end and opening a FIFO can block without a writer. The linked
  // lists are valid and the oversized one is still well-formed, so they are refused for their file
  // type, location or size, not their content.
  const Case cases[] = {
      {"link to /dev/zero",
       [&] {
         fs::remove(plist);
         fs::create_symlink("/dev/zero", plist);
       }},
      {"FIFO",
       [&] {
         fs::remove(plist);
         ASSERT_EQ(mkfifo(plist.c_str(), 0644), 0);
       }},
      {"link to a valid list in the bundle",
       [&] {
         writeFile(app + "/Contents/Resources/real.plist", validPlist);
         fs::remove(plist);
         fs::create_symlink("Resources/real.plist", plist);
       }},
      {"Contents as a link",
       [&] {
         fs::rename(app + "/Contents", volume + "/.real-contents");
         // A relative link resolves from the folder that holds it, so this leaves the app bundle
         // and lands in the volume.
         fs::create_symlink("../.real-contents", app + "/Contents");
       }},
      {"larger than any real list",
       [&] {
         // Two MiB of blanks before the last closing tag leave the list's meaning unchanged.
         const std::size_t end = validPlist.rfind("</dict>");
         writeFile(plist,
                   validPlist.substr(0, end) + std::string(2 << 20, ' ') + validPlist.substr(end));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole volume goes, not just the app, because one case moves `Contents` beside it.
    fs::remove_all(volume);
    // A fresh log lets the check below expect exactly two lines: the start and the error.
    fs::remove_all(home + "/Library/Logs");
    fs::remove(tools.tool("calls.log"));
    makeApp(app, AppSpec{});
    c.make();
    makeImage(volume, image);

    EXPECT_EQ(prepare(staged), 1);
    EXPECT_EQ(err.str(), "App 安全校验失败：Bundle ID 不匹配\n");
    const auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with("] Updater error: App 安全校验失败：Bundle ID 不匹配"));
    // The identifier is checked before the signature, so `codesign` is not reached.
    EXPECT_TRUE(tools.calls("codesign").empty());
    ASSERT_EQ(tools.calls("hdiutil").size(), 2u);
    EXPECT_EQ(tools.calls("hdiutil").back().at(1), "detach");
    EXPECT_EQ(entries(mountRoot), Words{});
  }
}

// A failure that arrives as an exception (here: memory running out while staging) ends like any
// other: one log line, one line on standard error, status 1, and the image detached.
TEST_F(UpdaterPrepare, AnExceptionWhileStagingStillReportsAndCleansUp) {
  buildImage(AppSpec{});
  // The original function is kept so that other folders are still created; only the parent of the
  // staged app throws.
  auto create = platform.files.createDirectories;
  const std::string stagedParent = cacheRoot + "/p1";
  platform.files.createDirectories = [create, stagedParent](const std::string& path) {
    if (path == stagedParent) throw std::bad_alloc();
    return create(path);
  };
  EXPECT_EQ(prepare(staged), 1);
  // `std::bad_alloc` is shown as the system's text for `ENOMEM`.
  EXPECT_EQ(err.str(), std::string(std::strerror(ENOMEM)) + "\n");
  EXPECT_TRUE(log().back().ends_with("] Updater error: " + std::string(std::strerror(ENOMEM))));
  EXPECT_EQ(tools.calls("hdiutil").back().at(1), "detach");
  EXPECT_EQ(entries(mountRoot), Words{});
}

TEST_F(UpdaterPrepare, AFileThatIsNoImageNamesHdiutil) {
  // The image is still the constructor's placeholder text, so attaching fails and the tool's
  // message is passed on.
  EXPECT_EQ(prepare(staged), 1);
  EXPECT_EQ(err.str(), "执行 " + tools.tool("hdiutil") +
                           " 失败：hdiutil: attach failed - image not recognized\n");
  EXPECT_EQ(entries(mountRoot), Words{});
}

TEST_F(UpdaterPrepare, UnsafeStagedPathsAreRefusedBeforeMounting) {
  const std::string caches = home + "/Library/Caches";
  // The first two differ from the expected app name by a trailing blank or by letter case. The
  // others leave the cache root: through `..`, or through `Orvane Updates2`, which shares the
  // root's text as a prefix but is a sibling folder.
  const std::pair<std::string, std::string> cases[] = {
      {cacheRoot + "/p1/Orvane Vivo.app ", "暂存 App 路径无效"},
      {cacheRoot + "/p1/orvane Vivo.app", "暂存 App 路径无效"},
      {cacheRoot + "/../x/Orvane Vivo.app", "更新暂存路径不安全"},
      {caches + "/Orvane Updates2/Orvane Vivo.app", "更新暂存路径不安全"},
      {cacheRoot + "/../Orvane Vivo.app", "更新暂存路径不安全"},
      {temp / "Orvane Vivo.app", "更新暂存路径不安全"},
  };
  for (const auto& [path, message] : cases) {
    EXPECT_EQ(prepare(path), 1);
    EXPECT_EQ(err.str(), message + "\n") << path;
  }
  // Calls are not cleared in between, so this holds for the whole set: no tool ran for any of
  // these paths.
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_FALSE(logHas("Preparing manager update"));
}

TEST_F(UpdaterPrepare, AFailedCheckKeepsTheOlderStagedCopyAndASuccessReplacesIt) {
  // An older staged app is in place before the run. The refused image must leave 1.3.0 there, and
  // the good one must replace it with 1.4.0.
  makeApp(staged, appVersion("1.3.0", "26"));
  AppSpec other;
  other.identifier = "dev.orvane.other";
  buildImage(other);
  EXPECT_EQ(prepare(staged), 1);
  EXPECT_EQ(versionOf(staged), "1.3.0");

  buildImage(AppSpec{});
  EXPECT_EQ(prepare(staged), 0) << err.str();
  EXPECT_EQ(versionOf(staged), "1.4.0");
}

TEST_F(UpdaterPrepare, AFailedDetachIsLoggedAndTheStagingStands) {
  buildImage(AppSpec{});
  // Attaching still works; only the detach fails. The staged copy is complete by then, so the run
  // returns 0 and the problem goes to the log, not to standard error.
  tools.setMode("hdiutil", "fail-detach");
  EXPECT_EQ(prepare(staged), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(fs::exists(staged + "/Contents/Info.plist"));
  EXPECT_TRUE(logHas("] Unable to detach update image: 执行 " + tools.tool("hdiutil") +
                     " 失败：hdiutil: detach failed - Resource busy"));
}

TEST_F(UpdaterPrepare, BuildNumbersMayBeIntegers) {
  AppSpec spec;
  // An integer build is compared with the text `27` from the command line and accepted, unlike an
  // integer version.
  spec.buildXml = "<integer>27</integer>";
  buildImage(spec);
  EXPECT_EQ(prepare(staged), 0) << err.str();
}

}  // namespace
}  // namespace orvane::updater_test
