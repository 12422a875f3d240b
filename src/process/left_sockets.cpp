#include "process/left_sockets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "confine/report.hpp"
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
  SocketWatch watch;
  watch.fd = fd;
  watch.folder = folder;
  return watch;
#else
  (void)folder;
  return {};
#endif
}

namespace {

// The whole report: what was read of it, and the rest of its descriptor,
// which its writer has left (it is gone).
std::string whole_report(const SocketWatch& watch) {
  std::string report = watch.report;
  if (watch.report_fd < 0) return report;
  ::fcntl(watch.report_fd, F_SETFL, ::fcntl(watch.report_fd, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(watch.report_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(watch.report_fd);
  return report;
}

}  // namespace

std::size_t sweep_left_sockets(const SocketWatch& watch) {
  const std::string report = whole_report(watch);
  if (watch.fd < 0) return 0;
  const std::vector<std::string> bound = confine::read_report(report).bound;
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
      if (std::find(bound.begin(), bound.end(), path) == bound.end()) continue;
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
