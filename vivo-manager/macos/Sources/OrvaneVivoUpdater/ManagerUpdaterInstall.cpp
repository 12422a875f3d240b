// The install command: checks, the wait for the old manager, the swap and its rollback.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "OrvaneVivoCore/FilePaths.hpp"
#include "OrvaneVivoCore/Identifiers.hpp"
#include "OrvaneVivoCore/ManagerUpdatePolicy.hpp"
#include "OrvaneVivoCore/TextRules.hpp"
#include "OrvaneVivoUpdater/ManagerUpdater.hpp"

namespace orvane::vivo_updater {

namespace policy = vivo_core::ManagerUpdatePolicy;
using vivo_core::appendPath;
using vivo_core::standardizePath;
using vivo_core::unexpected;

// Arguments, paths and the staged bundle are checked before the wait, so a bad request fails with
// the installed app untouched. A failure in swap goes to rollBack, and the caller still gets the
// swap's own failure, not that of the rollback.
Status ManagerUpdater::install(const ParsedArguments& options) {
  VIVO_TRY(const std::string stagedOption, options.required("--staged-app"));
  const std::string stagedApp = standardizePath(stagedOption);
  VIVO_TRY(const std::string targetOption, options.required("--target-app"));
  const std::string targetApp = standardizePath(targetOption);
  VIVO_TRY(const std::string workOption, options.required("--work-dir"));
  const std::string workFolder = standardizePath(workOption);
  VIVO_TRY(const std::string version, options.required("--version"));
  VIVO_TRY(const std::int64_t build, options.requiredInt("--build"));
  VIVO_TRY(const std::int64_t pid, options.requiredInt("--parent-pid"));
  // The option is read as 64 bits but a process id has 32: without this check the cast below could
  // turn 4294967297 into 1 and the wait would watch another process.
  if (pid < std::numeric_limits<std::int32_t>::min() ||
      pid > std::numeric_limits<std::int32_t>::max()) {
    return unexpected(UpdaterError::invalidArguments("更新参数不是数字：--parent-pid"));
  }
  const std::string home =
      platform_.homeDirectory ? platform_.homeDirectory() : vivo_core::homeDirectory();

  if (!policy::isSupportedTarget(targetApp, home)) {
    return unexpected(UpdaterError::unsupportedInstallLocation());
  }
  // This folder is removed after a successful update, so a path outside the update cache must be
  // refused here.
  VIVO_CHECK(requireUnderUpdateCache(workFolder));
  if (!vivo_core::sameText(vivo_core::lastComponent(stagedApp), policy::appName)) {
    return unexpected(UpdaterError::invalidArguments("暂存 App 路径无效"));
  }
  VIVO_CHECK(requireUnderUpdateCache(stagedApp));
  VIVO_CHECK(validateApplication(stagedApp, version, build));

  logger_.write("Waiting for manager process " + std::to_string(pid) + " to exit");
  VIVO_CHECK(waitForProcessToExit(static_cast<std::int32_t>(pid)));

  // Both copies sit beside the target, so the moves in swap stay within one folder, and the fresh
  // id keeps them apart from leftovers of an earlier run.
  const std::string swapId = vivo_core::makeUuidUpper();
  const std::string folder = vivo_core::parentPath(targetApp);
  const std::string updateCopy = appendPath(folder, ".Orvane Vivo.update-" + swapId + ".app");
  const std::string backupCopy = appendPath(folder, ".Orvane Vivo.backup-" + swapId + ".app");
  // Passed by reference, so it still tells rollBack whether the old app was moved aside when swap
  // stops halfway.
  bool backupMade = false;

  if (Status swapped = guarded([&] {
        return swap(stagedApp, targetApp, updateCopy, backupCopy, version, build, backupMade);
      });
      !swapped) {
    const Status rolledBack = guarded([&]() -> Status {
      rollBack(swapped.error(), targetApp, updateCopy, backupCopy, backupMade);
      return {};
    });
    if (!rolledBack) logger_.write("Rollback failed: " + rolledBack.error().description());
    return swapped;
  }

  if (backupMade) {
    // By now the new app is in place and has been opened, so a leftover backup is logged and does
    // not fail the update.
    if (auto removed = fileManager_.removeItem(backupCopy); !removed) {
      logger_.write("New manager is running, but the old backup could not be removed: " +
                    removed.error().description);
    }
  }
  (void)fileManager_.removeItem(workFolder);
  logger_.write("Manager update installed successfully");
  return {};
}

// The copy is made and checked under a temporary name, which leaves the target as it was until the
// two moves. The bundle is checked again at its final path before it is opened; a failed open also
// leads to rollBack.
Status ManagerUpdater::swap(const std::string& stagedApp, const std::string& targetApp,
                            const std::string& updateCopy, const std::string& backupCopy,
                            const std::string& version, std::int64_t build, bool& backupMade) {
  VIVO_CHECK(run(platform_.tools.ditto, {stagedApp, updateCopy}));
  VIVO_CHECK(validateApplication(updateCopy, version, build));
  if (fileManager_.exists(targetApp)) {
    VIVO_CHECK(fileManager_.moveItem(targetApp, backupCopy));
    // Set after the move has succeeded: were it set earlier, a failed move would make rollBack
    // delete the target with no backup to restore.
    backupMade = true;
  }
  VIVO_CHECK(fileManager_.moveItem(updateCopy, targetApp));
  VIVO_CHECK(validateApplication(targetApp, version, build));
  VIVO_CHECK(run(platform_.tools.open, {targetApp}));
  return {};
}

void ManagerUpdater::rollBack(const Failure& failure, const std::string& targetApp,
                              const std::string& updateCopy, const std::string& backupCopy,
                              bool backupMade) {
  logger_.write("Manager update failed; rolling back: " + failure.description());
  (void)fileManager_.removeItem(updateCopy);
  if (!backupMade) return;
  (void)fileManager_.removeItem(targetApp);
  // The target was removed first to free its path for the backup. If this move fails, the backup
  // stays under its temporary name and nothing is opened.
  if (auto restored = fileManager_.moveItem(backupCopy, targetApp); !restored) {
    logger_.write("Rollback failed: " + restored.error().description);
    return;
  }
  (void)run(platform_.tools.open, {targetApp});
  logger_.write("Previous manager version restored");
}

Status ManagerUpdater::waitForProcessToExit(std::int32_t processId) {
  const auto deadline = std::chrono::steady_clock::now() + platform_.waitTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Signal 0 delivers nothing and just probes the id. ESRCH means the process is gone; another
    // error, such as EPERM, counts as still running.
    if (::kill(processId, 0) != 0 && errno == ESRCH) return {};
    std::this_thread::sleep_for(platform_.pollInterval);
  }
  return unexpected(UpdaterError::parentDidNotExit());
}

}  // namespace orvane::vivo_updater
