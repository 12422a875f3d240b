#include "socket_keeper.hpp"

#include "unix_socket.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace orvane::confine {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t NATIVE_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t NATIVE_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t NATIVE_ARCH = 0;  // nothing is routed
#endif

// The most sockets bound in the folders that the keeper remembers.
constexpr std::size_t MAX_BOUND = 64;

// The calls routed to the keeper.
constexpr long ROUTED[] = {
#ifdef SYS_unlink
    SYS_unlink,
#endif
    SYS_unlinkat,
    SYS_bind,
};

// Reads `size` bytes at `address` of process `pid`; how many were read.
std::size_t read_memory(pid_t pid, std::uint64_t address, void* into, std::size_t size) {
  iovec local{into, size};
  iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
  const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The path at `address` of process `pid`, when it ends within PATH_MAX bytes.
std::optional<std::string> read_path(pid_t pid, std::uint64_t address) {
  std::string text(PATH_MAX, '\0');
  const std::size_t n = read_memory(pid, address, text.data(), text.size());
  const auto end = std::find(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), '\0');
  if (end == text.begin() + static_cast<std::ptrdiff_t>(n)) return std::nullopt;
  text.erase(end, text.end());
  return text;
}

// The path of a Unix socket address at `address` (`length` bytes) of `pid`.
std::optional<std::string> read_socket_path(pid_t pid, std::uint64_t address,
                                            std::uint64_t length) {
  sockaddr_un socket_address{};
  if (length <= offsetof(sockaddr_un, sun_path) || length > sizeof socket_address) {
    return std::nullopt;
  }
  if (read_memory(pid, address, &socket_address, length) != length) return std::nullopt;
  if (socket_address.sun_family != AF_UNIX || socket_address.sun_path[0] == '\0') {
    return std::nullopt;  // not a Unix socket, or one without a path
  }
  const std::size_t room = length - offsetof(sockaddr_un, sun_path);
  return std::string(socket_address.sun_path, strnlen(socket_address.sun_path, room));
}

// `path` names an entry directly in one of `folders`.
bool directly_in(const std::string& path, const std::vector<std::string>& folders) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const std::string folder = path.substr(0, slash);
  return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

}  // namespace

int route_socket_calls() {
  if (NATIVE_ARCH == 0) return -1;
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      // Calls of another architecture go on: Landlock holds them all the same.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const long call : ROUTED) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  const long listener =
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
  return listener < 0 ? -1 : static_cast<int>(listener);
}

// One byte with room for one descriptor beside it: what the channel carries.
struct DescriptorMessage {
  DescriptorMessage() {
    data = {&byte, 1};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;

  char byte = 'k';
  iovec data{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
};

bool send_descriptor(int channel, int fd) {
  DescriptorMessage sending;
  cmsghdr* header = CMSG_FIRSTHDR(&sending.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(channel, &sending.message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == 1;
}

int receive_descriptor(int channel) {
  DescriptorMessage receiving;
  ssize_t got = 0;
  do {
    got = ::recvmsg(channel, &receiving.message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&receiving.message);
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
    return -1;
  }
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

SocketKeeper::SocketKeeper(int listener, std::vector<std::string> folders,
                           std::function<void(const std::string&)> on_bound)
    : listener_(listener), folders_(std::move(folders)), on_bound_(std::move(on_bound)) {
  // The kernel's structures may be larger than this program's headers know.
  seccomp_notif_sizes sizes{};
  if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
    sizes = {sizeof(seccomp_notif), sizeof(seccomp_notif_resp), sizeof(seccomp_data)};
  }
  request_.resize(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  response_.resize(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
}

SocketKeeper::~SocketKeeper() {
  if (listener_ >= 0) ::close(listener_);
}

bool SocketKeeper::removable(const std::string& path) const {
  if (!directly_in(path, folders_)) return false;
  if (std::find(bound_.begin(), bound_.end(), path) == bound_.end()) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  return nobody_listens(path);
}

void SocketKeeper::answer_one() {
  std::fill(request_.begin(), request_.end(), 0);
  auto* request = reinterpret_cast<seccomp_notif*>(request_.data());
  if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) {
    // Interrupted, or the caller is gone already; no caller is left at all
    // once the listener fails otherwise.
    if (errno != EINTR && errno != ENOENT) {
      ::close(listener_);
      listener_ = -1;
    }
    return;
  }
  const pid_t pid = static_cast<pid_t>(request->pid);
  const seccomp_data& call = request->data;
  std::fill(response_.begin(), response_.end(), 0);
  auto* response = reinterpret_cast<seccomp_notif_resp*>(response_.data());
  response->id = request->id;
  // By default the call goes on, held by Landlock.
  response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;

  std::optional<std::string> path;
  bool removal = false;
  if (call.nr == SYS_bind) {
    path = read_socket_path(pid, call.args[1], call.args[2]);
  }
#ifdef SYS_unlink
  if (call.nr == SYS_unlink) {
    path = read_path(pid, call.args[0]);
    removal = true;
  }
#endif
  if (call.nr == SYS_unlinkat && (call.args[2] & AT_REMOVEDIR) == 0) {
    path = read_path(pid, call.args[1]);
    removal = true;
  }
  // What was read belongs to the call that waits, not to a reused id.
  std::uint64_t id = request->id;
  const bool valid = ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
  if (valid && path && path->starts_with('/')) {
    struct stat st {};
    // Where something is, the bind fails: what is there stays another's. A
    // path with a line feed is never recorded (nor told in a line).
    if (!removal && directly_in(*path, folders_) && path->find('\n') == std::string::npos &&
        ::lstat(path->c_str(), &st) != 0 && errno == ENOENT) {
      // A program binds a few sockets; the oldest are forgotten past a bound.
      if (bound_.size() >= MAX_BOUND) bound_.erase(bound_.begin());
      bound_.push_back(*path);
      if (on_bound_) on_bound_(*path);
    } else if (removal && removable(*path)) {
      response->flags = 0;
      response->error = ::unlink(path->c_str()) == 0 ? 0 : -errno;
      if (response->error == 0) {
        ++removed_;
        // Whatever is made at the path later is not the program's.
        std::erase(bound_, *path);
      }
    }
  }
  ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, response);
}

}  // namespace orvane::confine
