// orvane-confine: the last step before a converter that opens a client's
// document runs. The command runner starts it (inside the sandbox, after the
// sandbox has made its mounts, since a process held by Landlock can no longer
// mount; or alone where the machine cannot build the sandbox) as
//
//   orvane-confine [--read PATH]... [--write PATH]... [--sockets PATH]...
//                  [--report-fd FD] -- PROGRAM [ARG...]
//
// It starts PROGRAM held with Landlock to the paths it is given (PROGRAM's
// libraries, fonts and document among the readable ones, the work folder
// among the writable ones, and places where it may only make sockets), kept
// off TCP, off abstract Unix sockets and off signalling what runs outside it
// where the kernel can; whatever PROGRAM starts inherits all of it. Where the
// kernel has no Landlock it starts PROGRAM unchanged. It waits for PROGRAM and
// exits as PROGRAM did (128 + the signal for a PROGRAM ended by one). With
// --report-fd it tells on FD that PROGRAM runs and then how it ended, with
// its largest resident size (confine/report.hpp): facts that the sandbox does
// not pass on to whoever started it. When it cannot hold or start PROGRAM it
// exits with 127, one line on standard error and no "started" report.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "landlock.hpp"
#include "report.hpp"
#include "socket_keeper.hpp"

namespace {

constexpr int CANNOT_RUN = 127;

[[noreturn]] void refuse(const std::string& reason) {
  std::fprintf(stderr, "orvane-confine: %s\n", reason.c_str());
  std::_Exit(CANNOT_RUN);
}

struct Command {
  orvane::confine::FileView view;
  int report_fd = -1;
  char** program = nullptr;  // the program and its arguments, ended by a null
};

Command parse(int argc, char** argv) {
  Command command;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) refuse("missing value after " + std::string(option));
    const std::string_view value = argv[++i];
    if (option == "--report-fd") {
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), command.report_fd);
      if (error != std::errc() || end != value.data() + value.size() || command.report_fd < 0) {
        refuse("not a descriptor: " + std::string(value));
      }
      continue;
    }
    std::vector<std::string>* paths = option == "--read"      ? &command.view.readable
                                      : option == "--write"   ? &command.view.writable
                                      : option == "--sockets" ? &command.view.sockets
                                                              : nullptr;
    if (paths == nullptr) refuse("unknown option " + std::string(option));
    paths->emplace_back(value);
  }
  if (i >= argc || argv[i][0] == '\0') refuse("missing program after --");
  command.program = argv + i;
  return command;
}

void write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

// In the child that was to become PROGRAM: says why it cannot, tells the
// parent, and ends.
[[noreturn]] void refuse_in_child(int told, const std::string& reason) {
  std::fprintf(stderr, "orvane-confine: %s\n", reason.c_str());
  std::fflush(stderr);
  const char refused = 'x';
  [[maybe_unused]] const auto n = ::write(told, &refused, 1);
  std::_Exit(CANNOT_RUN);
}

// Answers the keeper's calls until the program has exited (it is not reaped).
void answer_until_exit(orvane::confine::SocketKeeper& keeper, pid_t pid) {
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pollfd ready[2] = {{keeper.fd(), POLLIN, 0}, {exited, POLLIN, 0}};
    // Without a process descriptor, a look at the program now and then.
    const int polled = ::poll(ready, 2, exited >= 0 ? -1 : 100);
    if (polled < 0 && errno != EINTR) break;
    if (ready[0].revents & POLLIN) {
      keeper.answer_one();
    } else if (ready[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      break;  // no routed call can come any more
    }
    siginfo_t info{};
    if (exited >= 0
            ? (ready[1].revents & POLLIN) != 0
            : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  info.si_pid == pid) {
      break;
    }
    if (keeper.fd() < 0) break;
  }
  if (exited >= 0) ::close(exited);
}

}  // namespace

int main(int argc, char** argv) {
  const Command command = parse(argc, argv);
  // The program gets nothing of the report.
  if (command.report_fd >= 0 && ::fcntl(command.report_fd, F_SETFD, FD_CLOEXEC) != 0) {
    refuse("descriptor " + std::to_string(command.report_fd) + ": " + std::strerror(errno));
  }
  // Ends without a word once PROGRAM runs (close-on-exec); a byte: it cannot.
  int exec_told[2];
  if (::pipe2(exec_told, O_CLOEXEC) != 0) {
    refuse(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // Where the program may make sockets, it removes its own through this
  // process, which gets the descriptor to answer on over this channel.
  int keeper_channel[2] = {-1, -1};
  if (!command.view.sockets.empty() &&
      ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, keeper_channel) != 0) {
    refuse(std::string("cannot make a socket pair: ") + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) refuse(std::string("cannot start a process: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(exec_told[0]);
    // Restricted here, so that "/proc/self" among the paths names the
    // program's own entry.
    if (const std::string failed = orvane::confine::restrict_self(command.view); !failed.empty()) {
      refuse_in_child(exec_told[1], failed);
    }
    if (keeper_channel[1] >= 0) {
      if (const int listener = orvane::confine::route_socket_calls(); listener >= 0) {
        orvane::confine::send_descriptor(keeper_channel[1], listener);
        ::close(listener);
      }
      ::close(keeper_channel[1]);
    }
    ::execvp(command.program[0], command.program);
    refuse_in_child(exec_told[1],
                    std::string("cannot run ") + command.program[0] + ": " + std::strerror(errno));
  }
  ::close(exec_told[1]);
  std::unique_ptr<orvane::confine::SocketKeeper> keeper;
  if (keeper_channel[0] >= 0) {
    ::close(keeper_channel[1]);
    // Ends without a descriptor where the kernel cannot route the calls.
    if (const int listener = orvane::confine::receive_descriptor(keeper_channel[0]);
        listener >= 0) {
      keeper = std::make_unique<orvane::confine::SocketKeeper>(listener, command.view.sockets);
    }
    ::close(keeper_channel[0]);
  }
  char refused = 0;
  ssize_t told = 0;
  do {
    told = ::read(exec_told[0], &refused, 1);
  } while (told < 0 && errno == EINTR);
  ::close(exec_told[0]);
  const bool started = told == 0;
  if (started && command.report_fd >= 0) {
    write_all(command.report_fd, orvane::confine::started_line());
  }
  if (keeper) answer_until_exit(*keeper, pid);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) refuse(std::string("cannot wait for the program: ") + std::strerror(errno));
  }
  if (!started) return CANNOT_RUN;
  if (command.report_fd >= 0) {
    orvane::confine::ProgramEnd end;
    end.signalled = WIFSIGNALED(status);
    end.code = end.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    end.peak_resident_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    write_all(command.report_fd, orvane::confine::end_line(end));
    ::close(command.report_fd);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
