// The updater's engine: `prepare` stages a verified copy of the manager app from a disk image;
// `install` swaps a staged copy into place with rollback and relaunches it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OrvaneVivoUpdater/ParsedArguments.hpp"
#include "OrvaneVivoUpdater/UpdateLogger.hpp"
#include "OrvaneVivoUpdater/UpdaterError.hpp"
#include "OrvaneVivoUpdater/UpdaterPlatform.hpp"

namespace orvane::vivo_updater {

// What a tool that ended with status 0 printed, each stream as UTF-8 text ("" when invalid).
struct ProcessResult {
  std::string standardOutput;
  std::string standardError;
};

class ManagerUpdater {
 public:
  ManagerUpdater(const UpdaterPlatform& platform, const UpdateLogger& logger)
      : platform_(platform), fileManager_(platform.files), logger_(logger) {}

  // --dmg, --staged-app, --version, --build.
  Status prepare(const ParsedArguments& options);
  // Mounts the image read-only at a new private mount point and returns that mount point.
  Outcome<std::string> attach(const std::string& diskImage);

  // --staged-app, --target-app, --work-dir, --version, --build, --parent-pid.
  Status install(const ParsedArguments& options);
  // Returns once the process is gone; fails with parentDidNotExit after the wait time-out.
  Status waitForProcessToExit(std::int32_t processId);

  // The path (standardized) must lie strictly inside the update cache folder.
  Status requireUnderUpdateCache(const std::string& path);
  // Bundle identifier, version, build, code signature, signing team and Gatekeeper verdict.
  Status validateApplication(const std::string& app, const std::string& version,
                             std::int64_t buildNumber);
  // Starts the tool directly and waits for it; any ending but status 0 fails with commandFailed.
  Outcome<ProcessResult> run(const std::string& tool, const std::vector<std::string>& arguments);

 private:
  Status stage(const std::string& mountPoint, const std::string& stagedPath,
               const std::string& version, std::int64_t build);
  Status swap(const std::string& stagedApp, const std::string& targetApp,
              const std::string& updateCopy, const std::string& backupCopy,
              const std::string& version, std::int64_t build, bool& backupMade);
  void rollBack(const Failure& failure, const std::string& targetApp, const std::string& updateCopy,
                const std::string& backupCopy, bool backupMade);

  const UpdaterPlatform& platform_;
  const FileOperations& fileManager_;
  const UpdateLogger& logger_;
};

}  // namespace orvane::vivo_updater
