/*
 * Runs the updater's install command inside the test process, on a temporary home and with
 * replaced command-line tools. The fixture puts version 1.3.0 in place and stages 1.4.0; a test
 * calls install() and then reads the exit status, error text, log, tool calls and folders. A good
 * run checks the request, waits for the old manager to exit, copies the staged app to a hidden
 * name beside the target, checks it, moves the old app to a hidden backup, moves the copy in,
 * checks again, relaunches and cleans up. Failures are injected by wrapping file operations or
 * through files the tools look for.
 */
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "UpdaterFixture.hpp"

namespace orvane::updater_test {
namespace {

using vivo_core::PlatformError;
using vivo_updater::FileStatus;

// The id of a process that has ended and been reaped.
pid_t goneProcessId() {
  Child child({"/bin/true"});
  const pid_t pid = child.pid();
  int status = 0;
  // Until it is reaped, an ended child stays a zombie and its id still exists, so an install could
  // take it for a running manager.
  waitpid(pid, &status, 0);
  return pid;
}

class UpdaterInstall : public UpdaterFixture {
 protected:
  UpdaterInstall() {
    makeApp(target, appVersion("1.3.0", "26"));
    makeApp(staged, appVersion("1.4.0", "27"));
    // Short limits keep the tests quick: 600 ms in steps of 50 ms leaves about twelve looks at the
    // process.
    platform.waitTimeout = std::chrono::milliseconds(600);
    platform.pollInterval = std::chrono::milliseconds(50);
  }
  // The build number is fixed at 27, matching the staged app; only the version can be made to
  // disagree.
  int install(const std::string& stagedApp, const std::string& targetApp,
              const std::string& workFolder, pid_t pid, const std::string& version = "1.4.0") {
    return run({"install", "--staged-app", stagedApp, "--target-app", targetApp, "--work-dir",
                workFolder, "--version", version, "--build", "27", "--parent-pid",
                std::to_string(pid)});
  }
  int install() { return install(staged, target, work, goneProcessId()); }
  // Nothing but the target (when present) is left in the Applications folder.
  void expectNoHiddenCopies() const {
    // Also passes on an empty folder, so tests that need the target check its version as well.
    for (const auto& name : entries(applications)) EXPECT_EQ(name, "Orvane Vivo.app");
  }
  std::vector<Words> opens() const { return tools.calls("open"); }
  // Fails the file operation `which` whenever its path holds `text`.
  void failMove(const std::string& fromText) {
    // The previous function is copied into the wrapper, which replaces it, so repeated calls
    // stack. Only the source path is compared, and that selects the step: the target for the
    // backup move, ".update-" for the move into place, ".backup-" for the rollback.
    auto move = platform.files.moveItem;
    platform.files.moveItem = [move, fromText](const std::string& from,
                                               const std::string& to) -> FileStatus {
      if (from.find(fromText) != std::string::npos) {
        return vivo_core::unexpected(PlatformError{"injected move failure: " + from});
      }
      return move(from, to);
    };
  }
  void failRemove(const std::string& text) {
    auto remove = platform.files.removeItem;
    platform.files.removeItem = [remove, text](const std::string& path) -> FileStatus {
      if (path.find(text) != std::string::npos) {
        return vivo_core::unexpected(PlatformError{"injected remove failure: " + path});
      }
      return remove(path);
    };
  }

  // Each path builds on the one before it, so their order must stay. They are set before the
  // constructor body creates the two apps.
  std::string applications = home + "/Applications";
  std::string target = applications + "/Orvane Vivo.app";
  std::string work = cacheRoot + "/w1";
  std::string staged = work + "/Orvane Vivo.app";
};

TEST_F(UpdaterInstall, WaitsSwapsAndRelaunches) {
  const pid_t pid = goneProcessId();
  ASSERT_EQ(install(staged, target, work, pid), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(versionOf(target), "1.4.0");
  expectNoHiddenCopies();
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(opens(), (std::vector<Words>{{"open", target}}));
  const auto dittos = tools.calls("ditto");
  ASSERT_EQ(dittos.size(), 1u);
  EXPECT_EQ(dittos[0][1], staged);
  // The copy lies in the target's own folder, so the later move stays on one volume and can be a
  // plain rename.
  EXPECT_TRUE(dittos[0][2].starts_with(applications + "/.Orvane Vivo.update-")) << dittos[0][2];
  EXPECT_TRUE(logHas("] Waiting for manager process " + std::to_string(pid) + " to exit"));
  EXPECT_TRUE(log().back().ends_with("] Manager update installed successfully"));
}

TEST_F(UpdaterInstall, RefusesBadRequestsBeforeWaitingOrTouchingAnything) {
  const std::string outside = temp / "elsewhere";
  makeApp(outside + "/Orvane Vivo.app", appVersion("1.4.0", "27"));
  makeApp(work + "/Other.app", appVersion("1.4.0", "27"));
  struct Case {
    std::string staged, target, work, version, message;
  };
  // The first case has a bad target and a bad work folder, and the target's message wins, so it is
  // checked first. The cache root itself is refused as a work folder, which matters because a
  // successful install deletes that folder. The w2 path passes the path rules, but no app is
  // there, and a missing bundle is reported as a wrong Bundle ID.
  const Case cases[] = {
      {staged, "/Applications/Sub/Orvane Vivo.app", outside, "1.4.0",
       "只允许更新“应用程序”文件夹中的 Orvane Vivo"},
      {staged, target, outside, "1.4.0", "更新暂存路径不安全"},
      {staged, target, cacheRoot, "1.4.0", "更新暂存路径不安全"},
      {work + "/Other.app", target, work, "1.4.0", "暂存 App 路径无效"},
      {outside + "/Orvane Vivo.app", target, work, "1.4.0", "更新暂存路径不安全"},
      {cacheRoot + "/w2/Orvane Vivo.app", target, work, "1.4.0",
       "App 安全校验失败：Bundle ID 不匹配"},
      {staged, target, work, "1.5.0", "App 安全校验失败：版本号不匹配"},
  };
  // A manager that never quits: a refusal must come before any wait for it.
  Child manager({"/bin/sleep", "30"});
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(install(c.staged, c.target, c.work, manager.pid(), c.version), 1);
    EXPECT_EQ(err.str(), c.message + "\n");
    // The manager sleeps for 30 s, so finishing within the wait limit proves that the refusal did
    // not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, platform.waitTimeout);
  }
  EXPECT_FALSE(logHas("Waiting for manager process"));
  EXPECT_EQ(versionOf(target), "1.3.0");
  EXPECT_EQ(versionOf(staged), "1.4.0");
  expectNoHiddenCopies();
  EXPECT_TRUE(tools.calls("ditto").empty());
  EXPECT_TRUE(opens().empty());
}

// A staged app whose Info.plist is a FIFO is refused at once: opening it never waits for a writer.
TEST_F(UpdaterInstall, AStagedInfoPlistThatIsAFifoIsRefusedWithoutWaiting) {
  const std::string plist = staged + "/Contents/Info.plist";
  fs::remove(plist);
  ASSERT_EQ(mkfifo(plist.c_str(), 0644), 0);
  EXPECT_EQ(install(), 1);
  EXPECT_EQ(err.str(), "App 安全校验失败：Bundle ID 不匹配\n");
  EXPECT_FALSE(logHas("Waiting for manager process"));
  EXPECT_EQ(versionOf(target), "1.3.0");
}

TEST_F(UpdaterInstall, GivesUpWhenTheOldManagerNeverQuits) {
  Child manager({"/bin/sleep", "30"});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(install(staged, target, work, manager.pid()), 1);
  // The full limit must pass before giving up; a shorter time would mean that the manager was not
  // really waited for.
  EXPECT_GE(std::chrono::steady_clock::now() - started, platform.waitTimeout);
  EXPECT_EQ(err.str(), "旧版 Vivo 管理器未能退出，更新已取消\n");
  EXPECT_EQ(versionOf(target), "1.3.0");
  expectNoHiddenCopies();
  // The staged app survives a cancelled update, and no copy was begun before the wait ended.
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_TRUE(tools.calls("ditto").empty());
}

TEST_F(UpdaterInstall, AFailureAtEachStepOfTheSwapRollsBackToTheOldApp) {
  struct Case {
    const char* step;
    std::function<void()> inject;
    std::string message;  // prefix of the reported failure
    // True once the old app has been moved away. From then on a rollback has to put it back, log
    // that and relaunch it; before that point the target was never touched.
    bool backupMade;
  };
  // The steps come in the order of the swap. For the signature checks, the text in
  // codesign.fail-on picks the hidden copy or the final target. The relaunch marker is placed
  // inside the staged app and travels with it, so opening the new app fails while the restored old
  // one, which lacks it, still opens.
  const Case cases[] = {
      {"copy", [this] { tools.setMode("ditto", "fail"); },
       "执行 " + tools.tool("ditto") + " 失败：ditto: " + applications + "/.Orvane Vivo.update-",
       false},
      {"check of the update copy",
       [this] { writeFile(temp / "bin/codesign.fail-on", ".Orvane Vivo.update-"); },
       "执行 " + tools.tool("codesign") + " 失败：" + applications + "/.Orvane Vivo.update-",
       false},
      {"move to the backup", [this] { failMove(target); }, "injected move failure: " + target,
       false},
      {"move into place", [this] { failMove(".Orvane Vivo.update-"); },
       "injected move failure: " + applications + "/.Orvane Vivo.update-", true},
      {"move into place, by an exception",
       [this] {
         auto move = platform.files.moveItem;
         platform.files.moveItem = [move](const std::string& from, const std::string& to) {
           // Thrown instead of returned, to show that an exception also leads to a rollback. It is
           // reported with the system's text for ENOMEM.
           if (from.find(".Orvane Vivo.update-") != std::string::npos) throw std::bad_alloc();
           return move(from, to);
         };
       },
       std::strerror(ENOMEM), true},
      {"check of the target",
       [this] { writeFile(temp / "bin/codesign.fail-on", "Applications/Orvane Vivo.app"); },
       "执行 " + tools.tool("codesign") + " 失败：" + target + ": a sealed resource", true},
      {"relaunch", [this] { writeFile(staged + "/Contents/Resources/standin-open-fails", ""); },
       "执行 " + tools.tool("open") + " 失败：The application " + target +
           " cannot be opened for an unexpected reason",
       true},
  };
  // Taken before any injection. Without this reset, the wrappers of earlier cases would stay
  // active in later ones.
  const auto defaults = platform.files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    platform.files = defaults;
    // Old logs, recorded calls and switches are removed so that the checks below speak of this
    // case alone. The staged app is rebuilt because a case may have altered it.
    fs::remove_all(home + "/Library/Logs");
    fs::remove(tools.tool("calls.log"));
    fs::remove(tools.tool("ditto.mode"));
    fs::remove(tools.tool("codesign.fail-on"));
    fs::remove_all(staged);
    makeApp(staged, appVersion("1.4.0", "27"));
    c.inject();

    EXPECT_EQ(install(), 1);
    // Only the start is compared, as some messages go on with a temporary name or further details.
    EXPECT_TRUE(err.str().starts_with(c.message)) << err.str();
    EXPECT_EQ(versionOf(target), "1.3.0");
    expectNoHiddenCopies();
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_TRUE(logHas("] Manager update failed; rolling back: " + c.message));
    EXPECT_EQ(logHas("] Previous manager version restored"), c.backupMade);
    EXPECT_TRUE(log().back().find("] Updater error: " + c.message) != std::string::npos);
    // The restored app is relaunched; a swap that never moved the old app launches nothing.
    if (c.backupMade) {
      ASSERT_FALSE(opens().empty());
      // Only the last launch is checked: in the relaunch case the failed launch of the new app
      // comes before it.
      EXPECT_EQ(opens().back(), (Words{"open", target}));
    } else {
      EXPECT_TRUE(opens().empty());
    }
  }
}

TEST_F(UpdaterInstall, AFirstInstallMovesTheAppIntoAnEmptyPlace) {
  // With no old app there is nothing to back up, and the swap must not treat that as an error.
  fs::remove_all(target);
  ASSERT_EQ(install(), 0) << err.str();
  EXPECT_EQ(versionOf(target), "1.4.0");
  EXPECT_EQ(opens(), (std::vector<Words>{{"open", target}}));
  expectNoHiddenCopies();
}

TEST_F(UpdaterInstall, ABackupThatCannotBeRemovedIsLoggedAndLeftHidden) {
  // Cleaning up comes after the new app is running, so a failure there is logged and does not undo
  // the update or change the exit status.
  failRemove(".Orvane Vivo.backup-");
  ASSERT_EQ(install(), 0) << err.str();
  EXPECT_EQ(versionOf(target), "1.4.0");
  EXPECT_TRUE(
      logHas("] New manager is running, but the old backup could not be removed: injected remove "
             "failure"));
  const auto names = entries(applications);
  ASSERT_EQ(names.size(), 2u);
  // The index relies on name order, in which the leading dot comes before the "O" of the target.
  EXPECT_TRUE(names[0].starts_with(".Orvane Vivo.backup-"));
  EXPECT_EQ(versionOf(applications + "/" + names[0]), "1.3.0");
}

TEST_F(UpdaterInstall, AFailedRollbackIsLoggedAndTheOriginalFailureReported) {
  // Two faults are needed: the failed launch starts the rollback, and the failed move from the
  // backup then breaks it. The user is told of the first; the second goes to the log.
  writeFile(staged + "/Contents/Resources/standin-open-fails", "");
  failMove(".Orvane Vivo.backup-");
  EXPECT_EQ(install(), 1);
  EXPECT_TRUE(err.str().starts_with("执行 " + tools.tool("open") + " 失败：")) << err.str();
  EXPECT_TRUE(logHas("] Rollback failed: injected move failure"));
  EXPECT_FALSE(logHas("Previous manager version restored"));
  // The backup's name has a varying end, so it is found by its prefix. It must still hold 1.3.0,
  // as it is the only copy of the old app left after the failed rollback.
  bool backupKept = false;
  for (const auto& name : entries(applications)) {
    if (name.starts_with(".Orvane Vivo.backup-")) {
      backupKept = versionOf(applications + "/" + name) == "1.3.0";
    }
  }
  EXPECT_TRUE(backupKept);
}

}  // namespace
}  // namespace orvane::updater_test
