// orvane-confine: the last step before a converter that opens a client's
// document runs. The command runner starts it (inside the sandbox, after the
// sandbox has made its mounts, since a process held by Landlock can no longer
// mount; or alone where the machine cannot build the sandbox) as
//
//   orvane-confine [--read PATH]... [--write PATH]... [--sockets PATH]...
//                  [--report-fd FD] [--follow] -- PROGRAM [ARG...]
//
// It starts PROGRAM held with Landlock to the paths it is given (PROGRAM's
// libraries, fonts and document among the readable ones, the work folder
// among the writable ones, and places where it may only make sockets), kept
// off TCP, off abstract Unix sockets and off signalling what runs outside it
// where the kernel can; whatever PROGRAM starts inherits all of it. Where the
// kernel has no Landlock it starts PROGRAM unchanged. It waits for PROGRAM,
// with --follow follows every process PROGRAM starts (a converter, which
// starts workers of its own; confine/process_tree.hpp), ends
// whatever of them is left once PROGRAM has ended, and exits as PROGRAM did
// (128 + the signal for a PROGRAM ended by one). With --report-fd it tells on
// FD that PROGRAM runs, the sockets it made where it may make them, and then
// how it ended, with its largest resident size and a signal that killed a
// process it started (confine/report.hpp): facts that the sandbox does not
// pass on to whoever started it. When it cannot hold or start PROGRAM it
// exits with 127, one line on standard error and no "started" report.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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
#include "process_tree.hpp"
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
  // Every process the program starts is followed (a converter's): see
  // confine/process_tree.hpp. Without, only the orphans are seen.
  bool follow = false;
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
    if (option == "--follow") {
      command.follow = true;
      continue;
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

// Answers the keeper's calls and follows the tree until the program has
// ended; `changed` becomes readable when a process of the tree stops or ends.
void follow_until_the_program_ends(orvane::confine::ProcessTree& tree,
                                   orvane::confine::SocketKeeper* keeper, int changed) {
  tree.take_events();
  while (!tree.program_ended()) {
    const int keeper_fd = keeper != nullptr ? keeper->fd() : -1;
    pollfd ready[2] = {{changed, POLLIN, 0}, {keeper_fd, POLLIN, 0}};
    // Without a descriptor that tells, a look at the tree now and then.
    const int polled = ::poll(ready, keeper_fd >= 0 ? 2 : 1, changed >= 0 ? -1 : 50);
    if (polled < 0 && errno != EINTR) break;
    if (ready[0].revents & POLLIN) {
      signalfd_siginfo told{};
      while (::read(changed, &told, sizeof told) == static_cast<ssize_t>(sizeof told)) {
      }
    }
    if (keeper != nullptr && (ready[1].revents & POLLIN)) keeper->answer_one();
    tree.take_events();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Command command = parse(argc, argv);
  orvane::confine::adopt_orphans();
  // Told on a descriptor rather than by a handler; the program gets the mask
  // it had.
  sigset_t child_changed;
  sigset_t before;
  ::sigemptyset(&child_changed);
  ::sigaddset(&child_changed, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_changed, &before);
  const int changed = ::signalfd(-1, &child_changed, SFD_NONBLOCK | SFD_CLOEXEC);
  // The program gets nothing of the report.
  if (command.report_fd >= 0 && ::fcntl(command.report_fd, F_SETFD, FD_CLOEXEC) != 0) {
    refuse("descriptor " + std::to_string(command.report_fd) + ": " + std::strerror(errno));
  }
  // Ends without a word once PROGRAM runs (close-on-exec); a byte: it cannot.
  int exec_told[2];
  // A byte once the program is followed (or cannot be): it starts after that.
  int followed[2];
  if (::pipe2(exec_told, O_CLOEXEC) != 0 || ::pipe2(followed, O_CLOEXEC) != 0) {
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
    ::close(followed[1]);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    char go = 0;
    while (::read(followed[0], &go, 1) < 0 && errno == EINTR) {
    }
    ::close(followed[0]);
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
  ::close(followed[0]);
  orvane::confine::ProcessTree tree(pid);
  if (command.follow) tree.follow();
  const char go = 'g';
  [[maybe_unused]] const auto sent = ::write(followed[1], &go, 1);
  ::close(followed[1]);
  std::unique_ptr<orvane::confine::SocketKeeper> keeper;
  if (keeper_channel[0] >= 0) {
    ::close(keeper_channel[1]);
    // Ends without a descriptor where the kernel cannot route the calls.
    if (const int listener = orvane::confine::receive_descriptor(keeper_channel[0]);
        listener >= 0) {
      const int report_fd = command.report_fd;
      keeper = std::make_unique<orvane::confine::SocketKeeper>(
          listener, command.view.sockets, [report_fd](const std::string& path) {
            if (report_fd >= 0) write_all(report_fd, orvane::confine::bound_line(path));
          });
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
  follow_until_the_program_ends(tree, keeper.get(), changed);
  // Nothing the program started outlives it.
  tree.end_the_rest();
  const int status = tree.program_status();
  if (!started) return CANNOT_RUN;
  if (command.report_fd >= 0) {
    orvane::confine::ProgramEnd end;
    end.signalled = WIFSIGNALED(status);
    end.code = end.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    end.peak_resident_bytes = tree.peak_resident_bytes();
    end.lost_signal = tree.descendant_signal();
    write_all(command.report_fd, orvane::confine::end_line(end));
    ::close(command.report_fd);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
