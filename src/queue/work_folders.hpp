// The work folders of conversions under the conversion root: held by the
// server that made them for as long as it uses them, and swept at start when
// a stopped server left them behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace orvane::queue {

// The environment variable that names, in every converter run, the work
// folder it works in; it passes on to whatever the converter starts.
inline constexpr std::string_view WORK_FOLDER_VARIABLE = "ORVANE_WORK_FOLDER";

// The file in a work folder that names the data folder of the server that
// made it.
inline constexpr std::string_view WORK_FOLDER_OWNER_FILE = ".orvane-owner";

// A new folder "<prefix>XXXXXX" under the conversion root, created
// exclusively (0700), marked with the data folder of the server that makes it
// (WORK_FOLDER_OWNER_FILE) and held by an advisory lock until this object
// goes. Going releases the lock only: the owner removes the folder first.
class HeldWorkFolder {
 public:
  static Result<HeldWorkFolder> create(std::string_view prefix,
                                       const std::filesystem::path& data_dir);
  HeldWorkFolder(HeldWorkFolder&& other) noexcept
      : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}
  HeldWorkFolder& operator=(HeldWorkFolder&&) = delete;
  HeldWorkFolder(const HeldWorkFolder&) = delete;
  HeldWorkFolder& operator=(const HeldWorkFolder&) = delete;
  ~HeldWorkFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  HeldWorkFolder(std::filesystem::path path, int lock_fd)
      : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// Removes the folders under `root` whose names begin with one of the work
// folder prefixes ("orvane-job-", "orvane-preview-", "orvane-pdf-"), that a server of
// `data_dir` made and that no running server holds: a server killed in a
// conversion leaves its folder, and its converter (which runs in a group of
// its own) may still work in it, so the programs marked with that folder are
// ended first. Folders of other data folders are left to their servers.
// Gives how many folders were removed.
std::size_t remove_abandoned_work_folders(const std::filesystem::path& root,
                                          const std::filesystem::path& data_dir);

}  // namespace orvane::queue
