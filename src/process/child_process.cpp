#include "process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orvane::process::detail {
namespace {

// Closes the descriptors it holds unless released.
class FdSet {
 public:
  ~FdSet() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int& add(int fd) { return fds_.emplace_back(fd); }
  void close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release(int& fd) { return std::exchange(fd, -1); }

 private:
  std::deque<int> fds_;  // stable references
};

// The children killed by us that still wait to be reaped, and the one thread
// that reaps them. Both live until the process ends.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* reaper = new Reaper();  // never destroyed: its thread outlives main
    return *reaper;
  }

  void add(pid_t pid) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(pid);
    }
    ready_.notify_one();
  }

 private:
  Reaper() {
    std::thread([this] { run(); }).detach();
  }

  [[noreturn]] void run() {
    for (;;) {
      pid_t pid;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !pending_.empty(); });
        pid = pending_.front();
        pending_.pop_front();
      }
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<pid_t> pending_;
};

std::vector<std::string> child_environment(const CommandSpec& spec) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : spec.env) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [key, value] : spec.env) {
    // A later pair of the same name wins, as with repeated assignments.
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(key + "="); });
    env.push_back(key + "=" + value);
  }
  return env;
}

// A pipe whose two ends are closed on exec.
int make_pipe(int fds[2]) {
#ifdef __APPLE__
  if (::pipe(fds) != 0) return -1;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
#else
  return ::pipe2(fds, O_CLOEXEC);
#endif
}

}  // namespace

// The thread waits for the exit without reaping, then closes its end.
Result<int> exit_notifier_thread(pid_t pid) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return Error(os_error_text(errno));
  ::fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(pair[1], F_SETFD, FD_CLOEXEC);
  std::thread([pid, fd = pair[1]] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    ::close(fd);  // end of stream: the child has exited (or is gone)
  }).detach();
  return pair[0];
}

namespace {

Result<int> exit_watch_descriptor(pid_t pid) {
#ifdef __linux__
  // Called directly: the glibc wrapper is missing from some systems.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
  }
#endif
  return exit_notifier_thread(pid);
}

}  // namespace

Result<SpawnedChild> spawn_child(const CommandSpec& spec) {
  FdSet fds;
  int out_pipe[2];
  int err_pipe[2];
  if (make_pipe(out_pipe) != 0) return Error(os_error_text(errno));
  int& out_read = fds.add(out_pipe[0]);
  int& out_write = fds.add(out_pipe[1]);
  if (make_pipe(err_pipe) != 0) return Error(os_error_text(errno));
  int& err_read = fds.add(err_pipe[0]);
  int& err_write = fds.add(err_pipe[1]);

  std::vector<std::string> args_text;
  args_text.reserve(spec.args.size() + 1);
  args_text.push_back(spec.program.native());
  args_text.insert(args_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& arg : args_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto env_text = child_environment(spec);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return Error(os_error_text(rc));
  if (int rc = ::posix_spawnattr_init(&attr); rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return Error(os_error_text(rc));
  }
  sigset_t empty_mask;
  sigset_t default_signals;
  sigemptyset(&empty_mask);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // only the descriptors set up below reach the child
  ::posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO);
#endif
  int rc = ::posix_spawnattr_setflags(&attr, flags);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr, &empty_mask);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr, &default_signals);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, out_write, STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, err_write, STDERR_FILENO);
  if (rc == 0 && spec.current_dir) {
    rc = ::posix_spawn_file_actions_addchdir_np(&actions, spec.current_dir->c_str());
  }
#ifndef __APPLE__
  // Whatever else is open in the server (listening sockets, the database)
  // stays out of the child, close-on-exec or not.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  pid_t pid = -1;
  if (rc == 0) {
    rc = ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error(os_error_text(rc));

  fds.close(out_write);
  fds.close(err_write);
  auto exit_fd = exit_watch_descriptor(pid);
  if (!exit_fd) {
    kill_and_reap_in_background(pid);
    return std::move(exit_fd).error();
  }
  SpawnedChild child;
  child.pid = pid;
  child.exit_fd = *exit_fd;
  child.out_fd = fds.release(out_read);
  child.err_fd = fds.release(err_read);
  return child;
}

Result<int> reap_exited_child(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error(os_error_text(errno));
    // Not reaped yet, although reported as exited: wait for it (it is ending).
    if (::waitpid(pid, &status, 0) == pid) return status;
    return Error(os_error_text(errno));
  }
}

void kill_and_reap_in_background(pid_t pid) {
  if (pid <= 0) return;
  // The group id is the child's pid; the unreaped child keeps it reserved.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it left its group
  Reaper::instance().add(pid);
}

}  // namespace orvane::process::detail
