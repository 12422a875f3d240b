#include "process_tree.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

namespace orvane::confine {
namespace {

// Every process and thread the program starts is followed; its exec is
// told as an event (not as a SIGTRAP of its own), and the tree ends with
// this process, however this process ends.
constexpr long FOLLOWED = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                          PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;

// This process's own children (the program, the adopted orphans).
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  const std::string self = std::to_string(::getpid());
  std::ifstream list("/proc/" + self + "/task/" + self + "/children");
  pid_t pid = 0;
  while (list >> pid) children.push_back(pid);
  return children;
}

}  // namespace

void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

bool ProcessTree::follow() {
  followed_ = ::ptrace(PTRACE_SEIZE, program_, nullptr, FOLLOWED) == 0;
  if (followed_) live_.push_back(program_);
  return followed_;
}

void ProcessTree::take_events() {
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t pid = ::wait4(-1, &status, WNOHANG | __WALL, &usage);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;
    take(pid, status, usage);
  }
}

void ProcessTree::take(pid_t pid, int status, const rusage& usage) {
  if (WIFSTOPPED(status)) {
    // A stop of a followed process: at a start of a process (whose new
    // member is followed too), at its exec, at a stop signal, or at a signal
    // on its way, which it gets as it would have unfollowed. A stop signal
    // stops no converter: nothing would ever continue it.
    const int event = status >> 16;
    int signal = 0;
    if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
      unsigned long started = 0;
      if (::ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &started) == 0) {
        const auto child = static_cast<pid_t>(started);
        if (std::find(live_.begin(), live_.end(), child) == live_.end()) live_.push_back(child);
        // Started while the rest is being ended: it goes with it.
        if (ending_) ::kill(child, SIGKILL);
      }
    } else if (event == 0) {
      signal = WSTOPSIG(status);
    }
    if (std::find(live_.begin(), live_.end(), pid) == live_.end()) live_.push_back(pid);
    ::ptrace(PTRACE_CONT, pid, nullptr, signal);
    return;
  }
  std::erase(live_, pid);
  if (pid == program_) {
    program_ended_ = true;
    program_status_ = status;
    program_usage_ = usage;
    return;
  }
  // What ended a process of the tree before the program ended; once the
  // rest is being ended, the signal is this process's own.
  if (!ending_ && descendant_signal_ == 0 && WIFSIGNALED(status)) {
    descendant_signal_ = WTERMSIG(status);
  }
}

std::uint64_t ProcessTree::peak_resident_bytes() const {
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  const long peak = std::max(program_usage_.ru_maxrss, children.ru_maxrss);
  return static_cast<std::uint64_t>(peak) * 1024;
}

void ProcessTree::kill_known_and_adopted() {
  // Neither a followed process nor a child of this process can give its
  // number to another before this process has reaped it.
  for (const pid_t pid : live_) ::kill(pid, SIGKILL);
  for (const pid_t pid : own_children()) ::kill(pid, SIGKILL);
}

void ProcessTree::end_the_rest() {
  ending_ = true;
  kill_known_and_adopted();
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t pid = ::wait4(-1, &status, __WALL, &usage);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return;  // nothing is left of the tree
    take(pid, status, usage);
    // The orphans of what just ended are this process's children now.
    if (!WIFSTOPPED(status)) kill_known_and_adopted();
  }
}

}  // namespace orvane::confine
