// What the updater takes from the system, in one table: the macOS tools it starts, the file
// operations it performs, the user's folders and the timing of the wait for the old manager.
// The defaults are the system's own; tests put stand-ins in their place.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "OrvaneVivoCore/PlatformError.hpp"
#include "OrvaneVivoCore/Result.hpp"

namespace orvane::vivo_updater {

// How long install waits for the old manager to quit, and how often it looks.
inline constexpr std::chrono::milliseconds PARENT_EXIT_TIMEOUT = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds PARENT_POLL_INTERVAL{200};

struct ToolPaths {
  std::string hdiutil = "/usr/bin/hdiutil";
  std::string ditto = "/usr/bin/ditto";
  std::string codesign = "/usr/bin/codesign";
  std::string spctl = "/usr/sbin/spctl";
  std::string open = "/usr/bin/open";
};

using FileStatus = vivo_core::Result<void, vivo_core::PlatformError>;

struct FileOperations {
  // Whether anything exists at the path (symbolic links followed).
  std::function<bool(const std::string&)> exists;
  // Removes the item and all its contents; a final symbolic link is removed, not followed.
  // Fails when nothing is there.
  std::function<FileStatus(const std::string&)> removeItem;
  // Renames `from` to `to`; refuses an existing destination.
  std::function<FileStatus(const std::string& from, const std::string& to)> moveItem;
  // Creates the folder with its missing parents; an existing folder is fine.
  std::function<FileStatus(const std::string&)> createDirectories;
  // Creates one folder (no parents; an existing one is an error) with exactly `mode`.
  std::function<FileStatus(const std::string&, mode_t mode)> createPrivateDirectory;
  // Removes an empty folder; never walks into a folder that still has contents.
  std::function<FileStatus(const std::string&)> removeEmptyDirectory;

  static FileOperations system();
};

struct UpdaterPlatform {
  ToolPaths tools;
  FileOperations files = FileOperations::system();
  // Where private mount points are made.
#if defined(__APPLE__)
  std::string mountRoot = "/private/tmp";
#else
  std::string mountRoot = "/tmp";
#endif
  std::function<std::string()> homeDirectory;
  std::chrono::milliseconds waitTimeout = PARENT_EXIT_TIMEOUT;
  std::chrono::milliseconds pollInterval = PARENT_POLL_INTERVAL;

  static UpdaterPlatform system();

  // <home>/Library/Caches and <home>/Library/Logs/Orvane Vivo.
  std::string cachesDirectory() const;
  std::string logsDirectory() const;
};

}  // namespace orvane::vivo_updater
