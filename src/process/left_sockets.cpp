#include "process/left_sockets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cerrno>
#include <string>

#include "confine/unix_socket.hpp"

namespace orvane::process::detail {

SocketWatch watch_for_left_sockets(const std::filesystem::path& folder) {
#ifdef __linux__
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return {};
  if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_ONLYDIR) < 0) {
    ::close(fd);
    return {};
  }
  return {fd, folder};
#else
  (void)folder;
  return {};
#endif
}

std::size_t sweep_left_sockets(const SocketWatch& watch) {
  if (watch.fd < 0) return 0;
  std::size_t removed = 0;
#ifdef __linux__
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(watch.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // all read (EAGAIN), or the watch failed
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0 || (event->mask & IN_CREATE) == 0) continue;
      const std::string path = (watch.folder / event->name).native();
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        continue;
      }
      if (confine::nobody_listens(path) && ::unlink(path.c_str()) == 0) ++removed;
    }
  }
#endif
  ::close(watch.fd);
  return removed;
}

}  // namespace orvane::process::detail
