/*
 * Binds the updater's table of system access to the real system, using POSIX calls,
 * std::filesystem and the core library's move and home-folder functions. File operations other
 * than the existence check hand failure back as a FileStatus holding a PlatformError. The folder
 * getters ask for the home directory on each call, so a replaced homeDirectory takes effect at
 * once.
 */
#include "OrvaneVivoUpdater/UpdaterPlatform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "OrvaneVivoCore/FileMoves.hpp"
#include "OrvaneVivoCore/FilePaths.hpp"

namespace orvane::vivo_updater {
namespace {

namespace fs = std::filesystem;
using vivo_core::PlatformError;
using vivo_core::unexpected;

// Reads errno, so call it straight after the failed call, before anything else can overwrite it.
FileStatus fromErrno(const std::string& path) {
  return unexpected(PlatformError::fromErrno(errno, path));
}

}  // namespace

FileOperations FileOperations::system() {
  FileOperations ops;
  ops.exists = [](const std::string& path) {
    struct stat attributes {};
    // A dangling link, or a path that stat may not reach, counts as absent.
    return ::stat(path.c_str(), &attributes) == 0;
  };
  ops.removeItem = [](const std::string& path) -> FileStatus {
    struct stat attributes {};
    // remove_all reports no error for a missing path, so this check supplies it; lstat also lets a
    // dangling link be removed.
    if (lstat(path.c_str(), &attributes) != 0) return fromErrno(path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return unexpected(PlatformError{path + ": " + ec.message()});
    return {};
  };
  ops.moveItem = vivo_core::moveItem;
  ops.createDirectories = [](const std::string& path) -> FileStatus {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return unexpected(PlatformError{path + ": " + ec.message()});
    return {};
  };
  ops.createPrivateDirectory = [](const std::string& path, mode_t mode) -> FileStatus {
    // Creation doubles as the existence test: anything already at the path gives EEXIST.
    if (::mkdir(path.c_str(), mode) != 0) return fromErrno(path);
    // The file-creation mask must not narrow the permissions asked for.
    if (::chmod(path.c_str(), mode) != 0) return fromErrno(path);
    return {};
  };
  ops.removeEmptyDirectory = [](const std::string& path) -> FileStatus {
    if (::rmdir(path.c_str()) != 0) return fromErrno(path);
    return {};
  };
  return ops;
}

UpdaterPlatform UpdaterPlatform::system() {
  UpdaterPlatform platform;
  platform.homeDirectory = vivo_core::homeDirectory;
  return platform;
}

std::string UpdaterPlatform::cachesDirectory() const {
  // A default-constructed platform has an empty homeDirectory, and calling that would throw.
  const std::string home = homeDirectory ? homeDirectory() : vivo_core::homeDirectory();
  return vivo_core::appendPath(vivo_core::appendPath(home, "Library"), "Caches");
}

std::string UpdaterPlatform::logsDirectory() const {
  const std::string home = homeDirectory ? homeDirectory() : vivo_core::homeDirectory();
  return vivo_core::appendPath(
      vivo_core::appendPath(vivo_core::appendPath(home, "Library"), "Logs"), "Orvane Vivo");
}

}  // namespace orvane::vivo_updater
