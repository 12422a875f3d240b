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

// A work folder's mark: the file beside it under the conversion root, named
// by this prefix and the folder's name, that names the data folder of the
// server that made it. It lies outside the folder, where no converter working
// in the folder can read it: what a document may learn there is its own.
inline constexpr std::string_view WORK_FOLDER_MARK_PREFIX = ".orvane-owner-";

// The mark of `folder`.
std::filesystem::path work_folder_mark(const std::filesystem::path& folder);

// `folder` is marked as made by a server of `data_dir`.
bool work_folder_made_for(const std::filesystem::path& folder,
                          const std::filesystem::path& data_dir);

// A new folder "<prefix>XXXXXX" under the conversion root, created
// exclusively (0700), marked with the data folder of the server that makes it
// (work_folder_mark) and held by an advisory lock until this object goes.
// Going releases the lock, and removes the mark once the folder is gone: the
// owner removes the folder first.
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
// `data_dir` made and that no running server holds, with their marks: a
// server killed in a conversion leaves its folder, and its converter (which
// runs in a group of its own) may still work in it, so the programs marked
// with that folder are ended first. Folders of other data folders are left to
// their servers. (A folder of an earlier version holds its mark itself, as
// ".orvane-owner"; it is read there too.) Gives how many folders were removed.
std::size_t remove_abandoned_work_folders(const std::filesystem::path& root,
                                          const std::filesystem::path& data_dir);

}  // namespace orvane::queue
