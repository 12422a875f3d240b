#include "landlock.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane::confine {
namespace {

// The headers of older systems stop before the rights of later ABIs; the
// kernel's values do not change.
constexpr std::uint64_t ACCESS_FS_REFER = 1ULL << 13;     // ABI 2
constexpr std::uint64_t ACCESS_FS_TRUNCATE = 1ULL << 14;  // ABI 3
constexpr std::uint64_t ACCESS_NET_BIND_TCP = 1ULL << 0;  // ABI 4
constexpr std::uint64_t ACCESS_NET_CONNECT_TCP = 1ULL << 1;
// ABI 6: no connecting to an abstract Unix socket, no signal to a process,
// that was made or runs outside the restricted ones.
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0;
constexpr std::uint64_t SCOPE_SIGNAL = 1ULL << 1;

// The ruleset attributes as ABI 6 has them (older headers lack the last two).
struct RulesetAttributes {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

constexpr std::uint64_t READ_RIGHTS =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

constexpr std::uint64_t WRITE_RIGHTS =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;

// The rights that a rule on a file (not a folder) may carry.
constexpr std::uint64_t FILE_RIGHTS = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE |
                                      LANDLOCK_ACCESS_FS_WRITE_FILE | ACCESS_FS_TRUNCATE;

std::string failure(const std::string& what, int error_number) {
  return what + ": " + std::strerror(error_number);
}

// Adds `rights` beneath `path` (those of a file where it is one).
std::string allow(int ruleset, const std::string& path, std::uint64_t rights) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return failure(path, errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return failure(path, error);
  }
  landlock_path_beneath_attr rule{};
  rule.allowed_access = S_ISDIR(st.st_mode) ? rights : rights & FILE_RIGHTS;
  rule.parent_fd = fd;
  const long added =
      ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  const int error = errno;
  ::close(fd);
  if (added != 0) return failure(path, error);
  return {};
}

}  // namespace

int landlock_abi() {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

std::string restrict_self(const FileView& view) {
  const int abi = landlock_abi();
  if (abi == 0) return {};
  std::uint64_t handled = READ_RIGHTS | WRITE_RIGHTS;
  if (abi >= 2) handled |= ACCESS_FS_REFER;
  if (abi >= 3) handled |= ACCESS_FS_TRUNCATE;
  RulesetAttributes attributes{handled, ACCESS_NET_BIND_TCP | ACCESS_NET_CONNECT_TCP,
                               SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL};
  // The kernel knows the members of its own ABI only.
  const std::size_t size = abi >= 6   ? sizeof attributes
                           : abi >= 4 ? offsetof(RulesetAttributes, scoped)
                                      : offsetof(RulesetAttributes, handled_access_net);
  const int ruleset =
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
  if (ruleset < 0) return failure("landlock_create_ruleset", errno);

  std::string failed;
  for (const auto& path : view.readable) {
    if (failed.empty()) failed = allow(ruleset, path, READ_RIGHTS);
  }
  for (const auto& path : view.writable) {
    if (failed.empty()) failed = allow(ruleset, path, handled);
  }
  for (const auto& path : view.sockets) {
    // Making a socket only: removing one would be the right to remove any
    // file beneath, others' included.
    if (failed.empty()) failed = allow(ruleset, path, LANDLOCK_ACCESS_FS_MAKE_SOCK);
  }
  if (failed.empty() && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    failed = failure("PR_SET_NO_NEW_PRIVS", errno);
  }
  if (failed.empty() && ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
    failed = failure("landlock_restrict_self", errno);
  }
  ::close(ruleset);
  return failed;
}

}  // namespace orvane::confine
