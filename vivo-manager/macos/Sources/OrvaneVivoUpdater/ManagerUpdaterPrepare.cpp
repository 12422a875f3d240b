// The prepare command and the checks that install shares with it.
#include <algorithm>
#include <sstream>

#include "OrvaneVivoCore/FilePaths.hpp"
#include "OrvaneVivoCore/Identifiers.hpp"
#include "OrvaneVivoCore/ManagerUpdatePolicy.hpp"
#include "OrvaneVivoCore/ProcessRunner.hpp"
#include "OrvaneVivoCore/TextRules.hpp"
#include "OrvaneVivoUpdater/ManagerUpdater.hpp"
#include "OrvaneVivoUpdater/PropertyLists.hpp"

namespace orvane::vivo_updater {

namespace policy = vivo_core::ManagerUpdatePolicy;
using vivo_core::appendPath;
using vivo_core::standardizePath;
using vivo_core::unexpected;

// The paths are checked before anything is mounted; then attach, stage and the detach run in that
// order. The result of stage is held in `staged` during the clean-up and returned at the end.
Status ManagerUpdater::prepare(const ParsedArguments& options) {
  VIVO_TRY(const std::string dmgOption, options.required("--dmg"));
  VIVO_TRY(const std::string stagedOption, options.required("--staged-app"));
  VIVO_TRY(const std::string version, options.required("--version"));
  VIVO_TRY(const std::int64_t build, options.requiredInt("--build"));
  const std::string diskImage = standardizePath(dmgOption);
  const std::string stagedPath = standardizePath(stagedOption);

  if (!vivo_core::sameText(vivo_core::lastComponent(stagedPath), policy::appName)) {
    return unexpected(UpdaterError::invalidArguments("暂存 App 路径无效"));
  }
  VIVO_CHECK(requireUnderUpdateCache(stagedPath));
  logger_.write("Preparing manager update " + version + " (" + std::to_string(build) + ")");

  VIVO_TRY(const std::string mountPoint, attach(diskImage));
  // Kept as a value instead of returned at once: an early return here would leave the image
  // mounted.
  Status staged = guarded([&] { return stage(mountPoint, stagedPath, version, build); });

  // The image is always detached, whatever the outcome; the clean-up never changes it.
  if (auto detached = guarded([&] {
        return run(platform_.tools.hdiutil, {"detach", mountPoint});
      });
      !detached) {
    logger_.write("Unable to detach update image: " + detached.error().description());
  }
  // Never walks into a volume that is still mounted.
  (void)guarded([&]() -> Status {
    (void)fileManager_.removeEmptyDirectory(mountPoint);
    return {};
  });
  return staged;
}

// Checks the bundle twice: on the image, so that a wrong one is refused before an existing staged
// copy is removed, and after copying, because install works from the copy.
Status ManagerUpdater::stage(const std::string& mountPoint, const std::string& stagedPath,
                             const std::string& version, std::int64_t build) {
  const std::string sourceApp = appendPath(mountPoint, policy::appName);
  if (!fileManager_.exists(sourceApp)) return unexpected(UpdaterError::invalidDiskImage());
  VIVO_CHECK(validateApplication(sourceApp, version, build));
  // The steps run in a lambda so that a failure in any of them reaches the one clean-up below.
  Status copied = [&]() -> Status {
    // ditto merges into an existing folder, so files of an older staged bundle could otherwise
    // survive in the new one.
    if (fileManager_.exists(stagedPath)) VIVO_CHECK(fileManager_.removeItem(stagedPath));
    VIVO_CHECK(fileManager_.createDirectories(vivo_core::parentPath(stagedPath)));
    VIVO_CHECK(run(platform_.tools.ditto, {sourceApp, stagedPath}));
    return validateApplication(stagedPath, version, build);
  }();
  if (!copied) {
    // A partial or unverified copy is never left where install would look for it.
    (void)fileManager_.removeItem(stagedPath);
    return copied;
  }
  logger_.write("Manager update is staged and verified");
  return {};
}

// On success the mount belongs to the caller, who must detach it. On failure this method has
// already tried to detach the image and to remove the folder.
Outcome<std::string> ManagerUpdater::attach(const std::string& diskImage) {
  const std::string mountPoint =
      appendPath(platform_.mountRoot, "orvane-edge-update-" + vivo_core::makeUuidUpper());
  // The mount point must exist before hdiutil is started, and mode 0700 closes it to other users.
  VIVO_CHECK(fileManager_.createPrivateDirectory(mountPoint, 0700));

  auto mounted = guarded([&]() -> Outcome<std::string> {
    VIVO_TRY(const ProcessResult result,
             run(platform_.tools.hdiutil, {"attach", "-nobrowse", "-readonly", "-mountpoint",
                                           mountPoint, "-plist", diskImage}));
    auto points = readMountPoints(result.standardOutput);
    if (!points) {
      if (points.error() == MountReportProblem::unreadable) {
        return unexpected(
            vivo_core::PlatformError{"The mount report of " + platform_.tools.hdiutil +
                                     " couldn’t be read because it isn’t in the correct format."});
      }
      return unexpected(UpdaterError::invalidDiskImage());
    }
    // The first reported mount point has to be the folder asked for, because stage reads from that
    // path. Both sides are standardized so that different spellings of one path compare equal. A
    // report that names no mount point is refused too.
    if (points.value().empty() || !vivo_core::sameText(standardizePath(points.value().front()),
                                                       standardizePath(mountPoint))) {
      return unexpected(UpdaterError::invalidDiskImage());
    }
    return mountPoint;
  });
  // The tool may have mounted the image even though its report was refused, so a detach is tried
  // here as well. Its result is dropped, which keeps the first failure as the one reported.
  if (!mounted) {
    (void)guarded([&] { return run(platform_.tools.hdiutil, {"detach", mountPoint}); });
    (void)guarded([&]() -> Status {
      (void)fileManager_.removeEmptyDirectory(mountPoint);
      return {};
    });
  }
  return mounted;
}

Status ManagerUpdater::requireUnderUpdateCache(const std::string& path) {
  const std::string caches = platform_.cachesDirectory();
  VIVO_CHECK(fileManager_.createDirectories(caches));
  const std::string root = standardizePath(appendPath(caches, "Orvane Updates"));
  // The added slash makes the prefix end at a folder boundary: with the root /c/Orvane Updates,
  // /c/Orvane Updates/v2 passes, while /c/Orvane Updates-old/v2 and the root itself fail.
  if (!vivo_core::hasCanonicalPrefix(standardizePath(path), root + "/")) {
    return unexpected(UpdaterError::invalidArguments("更新暂存路径不安全"));
  }
  return {};
}

// The property list is compared first, which starts no tool; the signature is verified before its
// team is read. The first mismatch ends the check, so its error names one reason even when several
// apply.
Status ManagerUpdater::validateApplication(const std::string& app, const std::string& version,
                                           std::int64_t buildNumber) {
  const auto info = readBundleInfo(app);
  if (!info || !info->identifier ||
      !vivo_core::sameText(*info->identifier, policy::bundleIdentifier)) {
    return unexpected(UpdaterError::invalidApplication("Bundle ID 不匹配"));
  }
  if (!info->shortVersion || !vivo_core::sameText(*info->shortVersion, version)) {
    return unexpected(UpdaterError::invalidApplication("版本号不匹配"));
  }
  // Compared as text: build 42 matches the text "42" but not "042".
  if (!vivo_core::sameText(info->buildText, std::to_string(buildNumber))) {
    return unexpected(UpdaterError::invalidApplication("构建号不匹配"));
  }
  VIVO_CHECK(run(platform_.tools.codesign, {"--verify", "--deep", "--strict", "--verbose=2", app}));
  VIVO_TRY(const ProcessResult display,
           run(platform_.tools.codesign, {"--display", "--verbose=4", app}));
  // Exactly one team line, naming the expected team: any other line that merely looks like a
  // team line (an executable or identifier text holding a line break) makes the check fail.
  const std::string expected = "TeamIdentifier=" + std::string(policy::teamIdentifier);
  std::size_t teamLines = 0;
  bool matches = false;
  // codesign prints its display text on standard error, so both streams are searched. The line
  // break between them keeps the last line of one from running into the first line of the other.
  std::istringstream lines(display.standardOutput + "\n" + display.standardError);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || !vivo_core::hasCanonicalPrefix(line, "TeamIdentifier=")) continue;
    ++teamLines;
    matches = vivo_core::sameText(line, expected);
  }
  // `matches` holds the verdict on the last team line seen, so it counts just when that line was
  // the only one; two team lines fail even if both name the expected team.
  if (teamLines != 1 || !matches) {
    return unexpected(UpdaterError::invalidApplication("开发者身份不匹配"));
  }
  VIVO_CHECK(run(platform_.tools.spctl, {"--assess", "--type", "execute", "--verbose=2", app}));
  return {};
}

Outcome<ProcessResult> ManagerUpdater::run(const std::string& tool,
                                           const std::vector<std::string>& arguments) {
  VIVO_TRY(const vivo_core::ProcessOutput output, vivo_core::runProcess(tool, arguments));
  // Converted before the status is looked at, since a failure reports the tool's error text.
  // Invalid UTF-8 becomes an empty text and leaves that error without a detail.
  ProcessResult result{vivo_core::utf8OrEmpty(output.standardOutput),
                       vivo_core::utf8OrEmpty(output.standardError)};
  if (!output.succeeded()) {
    return unexpected(UpdaterError::commandFailed(
        tool, vivo_core::trimWhitespaceAndNewlines(result.standardError)));
  }
  return result;
}

}  // namespace orvane::vivo_updater
