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

int open_folder(const fs::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Status write_owner(const fs::path& folder, const fs::path& data_dir) {
  const fs::path path = folder / WORK_FOLDER_OWNER_FILE;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(os_error_text(errno));
  const std::string& text = data_dir.native();
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  if (!written) return Error(os_error_text(error));
  return {};
}

bool owned_by(const fs::path& folder, const fs::path& data_dir) {
  const int fd =
      ::open((folder / WORK_FOLDER_OWNER_FILE).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string& expected = data_dir.native();
  std::string text(expected.size() + 1, '\0');
  const ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  return n == static_cast<ssize_t>(expected.size()) &&
         text.compare(0, expected.size(), expected) == 0;
}

}  // namespace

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
  HeldWorkFolder held(fs::path(pattern), fd);
  if (Status marked = write_owner(held.path(), data_dir); !marked) {
    std::error_code ec;
    fs::remove_all(held.path(), ec);
    return std::move(marked).error();
  }
  return held;
}

HeldWorkFolder::~HeldWorkFolder() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::size_t remove_abandoned_work_folders(const fs::path& root, const fs::path& data_dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename();
    bool named = false;
    for (auto prefix : WORK_FOLDER_PREFIXES) named = named || name.starts_with(prefix);
    if (!named || !owned_by(path, data_dir)) continue;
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
      if (!fs::exists(fs::symlink_status(path, gone))) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace orvane::queue
