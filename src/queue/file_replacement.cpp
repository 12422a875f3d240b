/*
 * Builds the new content in a temporary file beside the target and renames it into place as the
 * last step. A Replacement holds both descriptors and the temporary path, so each early return
 * closes and removes what was made up to then. The order is fixed: permissions, bytes, fsync,
 * close, rename.
 */
#include "queue/file_replacement.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/os_error.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

// Closes its descriptors and removes the temporary file unless it was renamed.
struct Replacement {
  int source = -1;
  int temp = -1;
  std::string temp_path;
  bool renamed = false;
  ~Replacement() {
    if (source >= 0) ::close(source);
    if (temp >= 0) ::close(temp);
    if (!temp_path.empty() && !renamed) ::unlink(temp_path.c_str());
  }
};

// Copies up to length bytes; a source that ends sooner is a success, which lets the caller pass
// UINT64_MAX for "all of it".
Status copy_bytes(int from, int to, std::uint64_t length) {
  std::vector<char> buffer(256 * 1024);
  for (std::uint64_t copied = 0; copied < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - copied));
    const ssize_t n = ::read(from, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return {};
    // write may take fewer bytes than offered, so the rest of the buffer is offered again until
    // all n are out.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return os_error(errno);
      done += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

Status replace_with_copy(const fs::path& target, const fs::path& source,
                         std::optional<std::uint64_t> length) {
  Replacement r;
  r.source = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.source < 0) return os_error(errno);
  mode_t mode = 0600;
  struct stat original {};
  if (::stat(target.c_str(), &original) == 0) mode = original.st_mode & 07777;

  // The temporary file shares the target's folder because rename cannot cross file systems.
  std::string pattern = (target.parent_path() / ".tmpXXXXXX").string();
  r.temp = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (r.temp < 0) return os_error(errno);
  // Set only once the file exists, so that a failed creation leaves the destructor nothing to
  // unlink.
  r.temp_path = pattern;
  // mkostemp creates the file as 0600, and fchmod, unlike a mode given at creation, is not
  // narrowed by the umask.
  if (::fchmod(r.temp, mode) != 0) return os_error(errno);
  ORVANE_CHECK(copy_bytes(r.source, r.temp, length.value_or(UINT64_MAX)));
  // The data reaches the disk before the name does; otherwise a crash after the rename could leave
  // the target empty or partial.
  if (::fsync(r.temp) != 0) return os_error(errno);
  const int temp = r.temp;
  // Given up before the close, so that the destructor does not close the same number again when
  // close reports an error.
  r.temp = -1;
  if (::close(temp) != 0) return os_error(errno);
  if (::rename(r.temp_path.c_str(), target.c_str()) != 0) return os_error(errno);
  r.renamed = true;
  return {};
}

}  // namespace orvane::queue
