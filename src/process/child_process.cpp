#include "process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "process/confined_command.hpp"
#include "process/left_sockets.hpp"
#include "process/platform.hpp"
#include "process/sandbox.hpp"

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

  void add(pid_t pid, SocketWatch watch) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back({pid, std::move(watch)});
    }
    ready_.notify_one();
  }

 private:
  Reaper() {
    std::thread([this] { run(); }).detach();
  }

  struct Killed {
    pid_t pid;
    SocketWatch watch;
  };

  [[noreturn]] void run() {
    for (;;) {
      Killed killed;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !pending_.empty(); });
        killed = std::move(pending_.front());
        pending_.pop_front();
      }
      int status = 0;
      while (::waitpid(killed.pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (killed.watch.fd >= 0) {
        // The sockets close as the rest of the group ends, a moment later.
        for (int wait = 0; wait < 50 && ::kill(-killed.pid, 0) == 0; ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sweep_left_sockets(killed.watch);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Killed> pending_;
};

// The environment a confined child starts from: nothing of the server's.
std::vector<std::string> confined_base_environment(const Confinement& confinement) {
  const std::string work = confinement.work_dir.native();
  return {"PATH=/usr/bin:/bin", "HOME=" + work, "TMPDIR=" + work, "LANG=C.UTF-8"};
}

std::vector<std::string> child_environment(const CommandSpec& spec) {
  std::vector<std::string> env;
  if (spec.confinement) env = confined_base_environment(*spec.confinement);
  for (char** entry = environ; !spec.confinement && entry != nullptr && *entry != nullptr;
       ++entry) {
    std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : spec.env) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [key, value] : spec.env) {
    // A later pair of the same name wins, as with repeated assignments.
    const std::string prefix = key + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(key + "=" + value);
  }
  return env;
}

// What runs: the program itself, or, for a confined child, what holds it
// (the sandbox, orvane-confine) with the program at the end; argv[0] first.
Result<std::vector<std::string>> command_line(const CommandSpec& spec,
                                              const std::vector<std::string>& environment,
                                              int report_fd) {
  if (!spec.confinement) {
    std::vector<std::string> argv{spec.program.native()};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    return argv;
  }
  auto program = confined_program(spec, environment);
  if (!program) return std::move(program).error();
  const SandboxSupport& support = sandbox_support();
  switch (support.wall) {
    case ConfinementWall::sandbox:
      return sandbox_command(
          spec, *program, environment,
          Holders{std::filesystem::path(platform::SANDBOX_PROGRAM), platform::confine_program()},
          report_fd);
    case ConfinementWall::landlock:
      return confine_command(spec, *program, platform::confine_program(), report_fd);
    case ConfinementWall::none:
      break;
  }
  std::vector<std::string> argv{program->native()};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  return argv;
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

#ifdef __linux__
namespace {

// What the child needs between fork and exec, all prepared beforehand: the
// child may only make async-signal-safe calls.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* current_dir;  // null: the server's
  int out_write;
  int err_write;
  int report;  // the errno of a failed step goes here; closed by a successful exec
  const struct rlimit* data_limit;  // null: no cap
  int input;                        // standard input: /dev/null, or -1 for the server's
  int confine_report;               // handed to orvane-confine across the exec, or -1
};

// Closes the descriptors from `first` to `last`, both included.
void close_descriptors(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  // Kernels before 5.9: one by one, up to the descriptor limit.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur <= last) {
    last = static_cast<unsigned>(limit.rlim_cur) - 1;
  }
  for (unsigned fd = first; fd <= last && fd >= first; ++fd) ::close(static_cast<int>(fd));
}

// Tells the parent why the child could not start, and ends the child.
[[noreturn]] void report_failure(int report) {
  const int error_number = errno;
  [[maybe_unused]] const auto n = ::write(report, &error_number, sizeof error_number);
  ::_exit(127);
}

[[noreturn]] void start_in_child(const ChildSetup& setup) {
  if (::setpgid(0, 0) != 0) report_failure(setup.report);
  if (::dup2(setup.out_write, STDOUT_FILENO) < 0 || ::dup2(setup.err_write, STDERR_FILENO) < 0) {
    report_failure(setup.report);
  }
  if (setup.input >= 0 && ::dup2(setup.input, STDIN_FILENO) < 0) report_failure(setup.report);
  if (setup.current_dir != nullptr && ::chdir(setup.current_dir) != 0) {
    report_failure(setup.report);
  }
  if (setup.data_limit != nullptr && ::setrlimit(RLIMIT_DATA, setup.data_limit) != 0) {
    report_failure(setup.report);
  }
  if (setup.confine_report >= 0 && ::fcntl(setup.confine_report, F_SETFD, 0) != 0) {
    report_failure(setup.report);
  }
  // Whatever else is open in the server (listening sockets, the database)
  // stays out of the child, close-on-exec or not.
  unsigned next = STDERR_FILENO + 1;
  for (int kept : {std::min(setup.report, setup.confine_report),
                   std::max(setup.report, setup.confine_report)}) {
    if (kept < static_cast<int>(next)) continue;
    close_descriptors(next, static_cast<unsigned>(kept) - 1);
    next = static_cast<unsigned>(kept) + 1;
  }
  close_descriptors(next, ~0U);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGPIPE, &default_action, nullptr);
  // The server's handlers go before any signal may arrive: one that came
  // while they were blocked would otherwise run in the child, on the
  // server's memory (exec resets them, but only later).
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    const bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (caught) ::sigaction(signal, &default_action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvpe(setup.program, setup.argv, setup.envp);
  report_failure(setup.report);
}

// Starts the child on the server's memory, the calling thread held until the
// program runs or the child ends (vfork): copying the server's page tables for
// a child that at once replaces them, and the copy-on-write faults that every
// thread of the server would then take, cost more than the program's own start
// when commands run often. All the child needs is prepared beforehand, the
// calling thread's signals are blocked, and of the server's memory the child
// writes only the calling thread's errno, which that thread reads no more.
[[gnu::noinline]] pid_t start_child(const ChildSetup& setup) {
  const pid_t pid = ::vfork();
  if (pid == 0) start_in_child(setup);
  return pid;
}

}  // namespace
#endif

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

  int confine_pipe[2];
  if (make_pipe(confine_pipe) != 0) return Error(os_error_text(errno));
  int& confine_read = fds.add(confine_pipe[0]);
  int& confine_write = fds.add(confine_pipe[1]);
  auto env_text = child_environment(spec);
  auto command = command_line(spec, env_text, confine_write);
  if (!command) return std::move(command).error();
  std::vector<std::string>& args_text = *command;
  std::vector<char*> argv;
  for (auto& arg : args_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  SocketWatch socket_watch;
#ifdef __linux__
  // vfork and exec rather than posix_spawn: the memory cap must be set in
  // the child before the program starts, and posix_spawn has no step for it.
  int report_pipe[2];
  if (make_pipe(report_pipe) != 0) return Error(os_error_text(errno));
  int& report_read = fds.add(report_pipe[0]);
  int& report_write = fds.add(report_pipe[1]);
  // Only orvane-confine reports on it; it leads a confined run but where the
  // machine holds nothing.
  const bool held = spec.confinement && sandbox_support().wall != ConfinementWall::none;
  int input = -1;
  if (spec.confinement) {
    input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) return Error(os_error_text(errno));
    fds.add(input);
  }
  struct rlimit data_limit {};
  if (spec.memory_limit) {
    data_limit.rlim_cur = static_cast<rlim_t>(*spec.memory_limit);
    data_limit.rlim_max = data_limit.rlim_cur;
  }
  const ChildSetup setup{args_text.front().c_str(),
                         argv.data(),
                         envp.data(),
                         spec.confinement   ? spec.confinement->work_dir.c_str()
                         : spec.current_dir ? spec.current_dir->c_str()
                                            : nullptr,
                         out_write,
                         err_write,
                         report_write,
                         spec.memory_limit ? &data_limit : nullptr,
                         input,
                         held ? confine_write : -1};
  // A converter held by Landlock alone may make sockets in the server's /tmp.
  if (held && sandbox_support().wall == ConfinementWall::landlock &&
      spec.confinement->view == Confinement::SystemView::converter) {
    socket_watch = watch_for_left_sockets(platform::CONFINED_SOCKET_FOLDER);
  }
  // No signal handler of the server may run in the child before its exec.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = start_child(setup);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    sweep_left_sockets(socket_watch);
    return Error(os_error_text(fork_error));
  }
  fds.close(report_write);
  // The pipe ends without a word once the program runs (close-on-exec).
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read, &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sweep_left_sockets(socket_watch);
    return Error(os_error_text(child_error));
  }
#else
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
  // Only the descriptors set up below reach the child. The memory cap and the
  // file access have no step here: macOS holds mappings to no RLIMIT_DATA,
  // and has no Landlock.
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                POSIX_SPAWN_CLOEXEC_DEFAULT;
  if (spec.confinement) {
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    ::posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO);
  }
  int rc = ::posix_spawnattr_setflags(&attr, flags);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr, &empty_mask);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr, &default_signals);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, out_write, STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, err_write, STDERR_FILENO);
  const std::filesystem::path* folder = spec.confinement
                                            ? &spec.confinement->work_dir
                                            : (spec.current_dir ? &*spec.current_dir : nullptr);
  if (rc == 0 && folder != nullptr) {
    rc = ::posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());
  }
  pid_t pid = -1;
  if (rc == 0) {
    rc = ::posix_spawnp(&pid, args_text.front().c_str(), &actions, &attr, argv.data(), envp.data());
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error(os_error_text(rc));
#endif

  fds.close(out_write);
  fds.close(err_write);
  fds.close(confine_write);
  auto exit_fd = exit_watch_descriptor(pid);
  if (!exit_fd) {
    kill_and_reap_in_background(pid, socket_watch);
    return std::move(exit_fd).error();
  }
  SpawnedChild child;
  child.pid = pid;
  child.exit_fd = *exit_fd;
  child.out_fd = fds.release(out_read);
  child.err_fd = fds.release(err_read);
  child.report_fd = fds.release(confine_read);
  child.held = held;
  child.socket_watch = std::move(socket_watch);
  return child;
}

Result<ChildExit> reap_exited_child(pid_t pid) {
  ChildExit exit;
  struct rusage usage {};
  bool blocking = false;
  for (;;) {
    const pid_t got = ::wait4(pid, &exit.status, blocking ? 0 : WNOHANG, &usage);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error(os_error_text(errno));
    if (got == pid) break;
    // Not reaped yet, although reported as exited: wait for it (it is ending).
    if (blocking) return Error(os_error_text(ECHILD));
    blocking = true;
  }
#ifdef __APPLE__
  exit.peak_resident_bytes = static_cast<std::uint64_t>(usage.ru_maxrss);
#else
  exit.peak_resident_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
#endif
  return exit;
}

void kill_and_reap_in_background(pid_t pid, SocketWatch socket_watch) {
  if (pid <= 0) {
    sweep_left_sockets(socket_watch);
    return;
  }
  // The group id is the child's pid; the unreaped child keeps it reserved.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it left its group
  Reaper::instance().add(pid, std::move(socket_watch));
}

}  // namespace orvane::process::detail
