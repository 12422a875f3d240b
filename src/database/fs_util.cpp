#include "database/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace orvane::database::detail {

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

}  // namespace orvane::database::detail

namespace orvane::database::blocking {

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return detail::os_error(errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return detail::os_error(err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

Status create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return detail::os_error(ENOENT);
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    // A missing parent: create it, then try again.
    const auto parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      ORVANE_CHECK(create_dir_all(parent));
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      err = errno;
    }
  }
  // An existing folder (also one created meanwhile, or a trailing "." or
  // "..") is fine; anything else is the system's own error, e.g. "Not a
  // directory" when a parent is a file.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return detail::os_error(err);
}

}  // namespace orvane::database::blocking
