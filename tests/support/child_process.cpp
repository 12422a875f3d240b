/*
 * Forks and execs a program with its two output streams on pipes, collects what it prints, and
 * turns its wait status into a result. A Child owns the pid and both read ends from the
 * constructor on. pump() is the one place that reads the pipes, and wait_for_output() and wait()
 * call it in 50 ms slices against a fixed deadline. status_ is filled once the child is reaped,
 * which keeps the destructor from signalling that pid again. The free functions below add bounded
 * waits for a pid or a port, a port picker and a self-deleting folder.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::testing {
namespace {

std::vector<std::string> child_environment(const ChildOptions& options) {
  // A map holds one value per name, so a variable both inherited and overridden reaches the child
  // once.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removal comes before setting: a name in both unset_env and env ends up set.
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG makes waitpid give 0 at once while the child still runs. The status is the raw wait
    // status, so exit code 1 arrives as 256 and needs WEXITSTATUS.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;  // not a child of ours (any more)
    // Tested after waitpid, so even a zero timeout gets one try at reaping.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> stop_child(pid_t pid, int signal, std::chrono::milliseconds grace) {
  ::kill(pid, signal);
  // The second wait below may take `grace` again, so the whole call is bounded by about twice that
  // time.
  if (auto status = wait_for_child(pid, grace)) return status;
  ::kill(pid, SIGKILL);
  return wait_for_child(pid, grace);
}

Child::Child(const std::string& program, const ChildOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps these descriptors out of the executed program, and out of other programs
  // started meanwhile, whose copies of a write end would hold back end-of-file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, which must not change or go away before execve; the same
  // holds for env_text below. Both are built before the fork, so that the child allocates nothing
  // between fork and exec.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child's side: dup2 gives copies without the close-on-exec flag, so streams 1 and 2 survive
  // the exec. execve does no PATH search, so `program` has to be a path. Exit code 126 means the
  // working folder could not be entered, 127 that the exec failed.
  if (pid_ == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::setpgid(0, 0);
    if (options.umask) ::umask(*options.umask);
    if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent has closed its write ends above; while it held them, the reads would never see
  // end-of-file.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

Child::~Child() {
  // A set status_ means the pid was reaped and may belong to another process by now.
  if (!status_ && pid_ > 0) (void)stop_child(pid_, SIGKILL);
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void Child::send_signal(int sig) { ::kill(pid_, sig); }

void Child::pump(std::chrono::milliseconds timeout) {
  // poll ignores an entry whose descriptor is -1, so a stream that has ended needs no special
  // case.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP counts too: after the last writer closes, read must still fetch what is left and
    // then the 0 that marks the end.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    // A read of 0 or an error closes the stream and sets its descriptor to -1, which the loops in
    // the callers take as its end.
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
    } else {
      ::close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
}

bool Child::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches all output collected so far, so text that came earlier or was split over two reads is
  // found.
  while (out_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // With both streams ended no more text can come, so there is no use in waiting for the
    // deadline.
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    pump(std::chrono::milliseconds(50));
  }
  return true;
}

ChildResult Child::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A status_ left by an earlier call skips the reading and the waiting.
  while (!status_ && (out_fd_ >= 0 || err_fd_ >= 0) &&
         std::chrono::steady_clock::now() < deadline) {
    pump(std::chrono::milliseconds(50));
  }
  // A child may close its output long before it ends: its end has the same deadline.
  if (!status_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline already passed is raised to 0 ms, which still reaps a child that has just ended.
    status_ = wait_for_child(pid_, std::max(left, std::chrono::milliseconds(0)));
  }
  if (!status_) status_ = stop_child(pid_, SIGKILL);
  ChildResult result;
  result.out = out_;
  result.err = err_;
  if (status_ && WIFEXITED(*status_)) result.exit_status = WEXITSTATUS(*status_);
  if (status_ && WIFSIGNALED(*status_)) result.signal = WTERMSIG(*status_);
  return result;
}

ChildResult run_child(const std::string& program, const ChildOptions& options,
                      std::chrono::milliseconds timeout) {
  Child child(program, options);
  return child.wait(timeout);
}

bool wait_until_http_answers(unsigned short port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const char request[] =
          "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      // The length leaves out the terminating zero byte of the literal.
      if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) > 0) {
        pollfd p{fd, POLLIN, 0};
        char buf[16] = {};
        // A try begun before the deadline may wait these 2 s beyond it. Five bytes are enough to
        // compare with "HTTP/", so an answer with any status counts, an error too.
        if (::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, 5, 0) == 5) {
          answered = std::string(buf, 5) == "HTTP/";
        }
      }
    }
    ::close(fd);
    if (answered) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

unsigned short free_tcp_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket is
  // closed before returning so that the caller's program can bind the port; nothing reserves it in
  // between.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X in place, so `pattern` then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace orvane::testing
