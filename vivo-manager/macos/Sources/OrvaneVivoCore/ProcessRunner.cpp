/*
 * Spawns a program with its output and error streams redirected into two pipes, collects both and
 * reports how the program ended. The order in runProcess matters: spawn, close the parent's write
 * ends, drain until both pipes close, then wait. Fd, FileActions and SpawnAttributes release their
 * resources on every return path.
 */
#include "OrvaneVivoCore/ProcessRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace orvane::vivo_core {
namespace {

// Sole owner of a descriptor, with -1 for none. Copying is deleted because two owners would close
// the same number twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends are close-on-exec, since a write end left open in some other child would hold back
// end-of-file. On failure errno tells why.
bool makePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
#if defined(__linux__)
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
#else
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Polls both pipes together. Reading one to its end first could deadlock, with the child blocked
// on the other pipe once that is full.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buffer[65536];
  int open_count = 2;
  while (open_count > 0) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a closed writer may report only POLLHUP, and the read
      // of 0 bytes then ends the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // poll ignores negative descriptors, so the finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

Result<ProcessOutput, PlatformError> runProcess(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  Fd out_read, out_write, err_read, err_write;
  if (!makePipe(out_read, out_write) || !makePipe(err_read, err_write)) {
    return unexpected(PlatformError::fromErrno(errno, program));
  }

  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO);
  SpawnAttributes attributes;
#if defined(__APPLE__)
  // Only the three standard streams reach the program.
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_CLOEXEC_DEFAULT);
  // With close-by-default set, even standard input must be named to stay open.
  posix_spawn_file_actions_addinherit_np(actions.get(), STDIN_FILENO);
  posix_spawn_file_actions_addinherit_np(actions.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addinherit_np(actions.get(), STDERR_FILENO);
#elif defined(__GLIBC__)
  // Actions run in the order added, so this must follow the dup2 calls, which still need the pipe
  // descriptors.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#endif

  std::vector<char*> argv;
  // argv only borrows these strings; they must stay unchanged until the spawn returns.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno.
  const int spawn_error =
      posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (spawn_error != 0) return unexpected(PlatformError::fromErrno(spawn_error, program));
  // While the parent holds a write end, its reads never see end-of-file and drain would not
  // return.
  out_write.reset();
  err_write.reset();

  ProcessOutput output;
  drain(out_read.get(), err_read.get(), output.standardOutput, output.standardError);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected(PlatformError::fromErrno(errno, program));
  }
  // Exit status 3 gives true and 3; death by SIGKILL gives false and 9, so the number alone does
  // not tell the two apart.
  if (WIFEXITED(status)) {
    output.exitedNormally = true;
    output.terminationStatus = WEXITSTATUS(status);
  } else {
    output.exitedNormally = false;
    output.terminationStatus = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  return output;
}

}  // namespace orvane::vivo_core
