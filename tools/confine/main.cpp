// orvane-confine: the last step before a converter that opens a client's
// document runs. The command runner starts it (inside the sandbox, after the
// sandbox has made its mounts, since a process held by Landlock can no longer
// mount; or alone where the machine cannot build the sandbox) as
//
//   orvane-confine [--read PATH]... [--write PATH]... [--sockets PATH]...
//                  [--peak-fd FD] -- PROGRAM [ARG...]
//
// It starts PROGRAM held with Landlock to the paths it is given (PROGRAM's
// libraries, fonts and document among the readable ones, the work folder
// among the writable ones, and places where it may only make and remove
// sockets) and, where the kernel can, kept off TCP; whatever PROGRAM starts
// inherits all of it. Where the kernel has no Landlock it starts PROGRAM
// unchanged. It waits for PROGRAM and exits as PROGRAM did (128 + the signal
// for a PROGRAM ended by one). With --peak-fd it first writes to FD the
// largest resident size, in bytes, of PROGRAM and of whatever PROGRAM reaped:
// the sandbox does not pass that figure on to whoever started it. When it
// cannot start PROGRAM it exits with 127 and one line on standard error.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "landlock.hpp"

namespace {

constexpr int CANNOT_RUN = 127;

[[noreturn]] void refuse(const std::string& reason) {
  std::fprintf(stderr, "orvane-confine: %s\n", reason.c_str());
  std::_Exit(CANNOT_RUN);
}

struct Command {
  orvane::confine::FileView view;
  int peak_fd = -1;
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
    if (option == "--peak-fd") {
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), command.peak_fd);
      if (error != std::errc() || end != value.data() + value.size() || command.peak_fd < 0) {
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

void report_peak(int fd, const rusage& usage) {
  const std::string text = std::to_string(static_cast<unsigned long long>(usage.ru_maxrss) * 1024);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const Command command = parse(argc, argv);
  // The program gets nothing of the report.
  if (command.peak_fd >= 0 && ::fcntl(command.peak_fd, F_SETFD, FD_CLOEXEC) != 0) {
    refuse("descriptor " + std::to_string(command.peak_fd) + ": " + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) refuse(std::string("cannot start a process: ") + std::strerror(errno));
  if (pid == 0) {
    // Restricted here, so that "/proc/self" among the paths names the
    // program's own entry.
    if (const std::string failed = orvane::confine::restrict_self(command.view); !failed.empty()) {
      refuse(failed);
    }
    ::execvp(command.program[0], command.program);
    refuse(std::string("cannot run ") + command.program[0] + ": " + std::strerror(errno));
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) refuse(std::string("cannot wait for the program: ") + std::strerror(errno));
  }
  if (command.peak_fd >= 0) report_peak(command.peak_fd, usage);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
