#include "OrvaneVivoCore/FileMoves.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace orvane::vivo_core {
namespace {

namespace fs = std::filesystem;

// The error of a failed move, named after the source when the source has gone (a rename
// reports ENOENT alike for a missing source and a missing destination folder).
PlatformError moveError(int error, const std::string& from, const std::string& to) {
  struct stat attributes {};
  const bool sourceGone = ::lstat(from.c_str(), &attributes) != 0 && errno == ENOENT;
  return PlatformError::fromErrno(error, sourceGone ? from : to);
}

bool renameExclusive(const std::string& from, const std::string& to) {
#if defined(__APPLE__)
  return renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0;
#else
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the exclusive rename: check, then rename.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

Result<void, PlatformError> moveItem(const std::string& from, const std::string& to) {
  if (renameExclusive(from, to)) return {};
  const int error = errno;
  struct stat source {};
  if (error != EXDEV || ::lstat(from.c_str(), &source) != 0 || !S_ISREG(source.st_mode)) {
    return unexpected(moveError(error, from, to));
  }
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec) {
    // A copy that failed half-way is not left behind; an item that was already there stays.
    if (ec != std::errc::file_exists) fs::remove(to, ec);
    return unexpected(moveError(ec.value(), from, to));
  }
  if (::unlink(from.c_str()) != 0) return unexpected(PlatformError::fromErrno(errno, from));
  return {};
}

}  // namespace orvane::vivo_core
