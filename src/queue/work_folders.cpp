#include "queue/work_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "process/platform.hpp"
#include "queue/document_kind.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view WORK_FOLDER_PREFIXES[] = {"orvane-job-", "orvane-preview-",
                                                     "orvane-pdf-"};

// Where an earlier version kept the mark: in the folder, where its converter
// could read the data folder's path.
constexpr std::string_view MARK_INSIDE = ".orvane-owner";

int open_folder(const fs::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Status write_owner(const fs::path& folder, const fs::path& data_dir) {
  const fs::path path = work_folder_mark(folder);
  // Exclusively: the conversion root is shared with everyone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(os_error_text(errno));
  const std::string& text = data_dir.native();
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  if (!written) return Error(os_error_text(error));
  return {};
}

bool names_data_dir(const fs::path& mark, const fs::path& data_dir) {
  const int fd = ::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string& expected = data_dir.native();
  std::string text(expected.size() + 1, '\0');
  const ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  return n == static_cast<ssize_t>(expected.size()) &&
         text.compare(0, expected.size(), expected) == 0;
}

}  // namespace

fs::path work_folder_mark(const fs::path& folder) {
  return folder.parent_path() / (std::string(WORK_FOLDER_MARK_PREFIX) + folder.filename().native());
}

bool work_folder_made_for(const fs::path& folder, const fs::path& data_dir) {
  return names_data_dir(work_folder_mark(folder), data_dir) ||
         names_data_dir(folder / MARK_INSIDE, data_dir);
}

Result<HeldWorkFolder> HeldWorkFolder::create(std::string_view prefix, const fs::path& data_dir) {
  std::string pattern = (conversion_temp_root() / fmt::format("{}XXXXXX", prefix)).string();
  if (::mkdtemp(pattern.data()) == nullptr) return Error(os_error_text(errno));
  const int fd = open_folder(pattern);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove(pattern, ec);
    return Error(os_error_text(error));
  }
  if (Status marked = write_owner(pattern, data_dir); !marked) {
    ::close(fd);
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return std::move(marked).error();
  }
  return HeldWorkFolder(fs::path(pattern), fd);
}

HeldWorkFolder::~HeldWorkFolder() {
  if (lock_fd_ < 0) return;
  // A folder that its owner left stays marked, for the next start to sweep.
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path_, ec))) fs::remove(work_folder_mark(path_), ec);
  ::close(lock_fd_);
}

std::size_t remove_abandoned_work_folders(const fs::path& root, const fs::path& data_dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename();
    if (name.starts_with(WORK_FOLDER_MARK_PREFIX)) {
      // A mark whose folder went without it (a stop between the two).
      const fs::path folder = root / name.substr(WORK_FOLDER_MARK_PREFIX.size());
      std::error_code gone;
      if (!fs::exists(fs::symlink_status(folder, gone)) && names_data_dir(path, data_dir)) {
        fs::remove(path, gone);
      }
      continue;
    }
    bool named = false;
    for (auto prefix : WORK_FOLDER_PREFIXES) named = named || name.starts_with(prefix);
    if (!named || !work_folder_made_for(path, data_dir)) continue;
    const int fd = open_folder(path);
    if (fd < 0) continue;
    // A folder that a running server holds is in use.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const std::size_t ended = process::platform::kill_processes_with_environment_entry(
          fmt::format("{}={}", WORK_FOLDER_VARIABLE, path.string()));
      // An ended converter may still finish a file operation it had begun.
      for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code failed;
        fs::remove_all(path, failed);
        if (!failed || ended == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::error_code gone;
      if (!fs::exists(fs::symlink_status(path, gone))) {
        fs::remove(work_folder_mark(path), gone);
        ++removed;
      }
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace orvane::queue
