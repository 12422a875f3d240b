// Starting, killing and reaping the children of the command runner
// (internal to the runner).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "common/os_error.hpp"
#include "process/command_runner.hpp"
#include "process/left_sockets.hpp"

namespace orvane::process::detail {

// A started child. The caller owns the descriptors.
struct SpawnedChild {
  pid_t pid = -1;
  int exit_fd = -1;  // becomes readable once the child has exited (it is not reaped)
  int out_fd = -1;   // read end of the child's standard output
  int err_fd = -1;   // read end of the child's standard error
  // Read end on which orvane-confine reports on the confined program it holds
  // (confine/report.hpp); ends without a word for other children.
  int report_fd = -1;
  // orvane-confine holds the program and reports on it: the child's own exit
  // is that of what holds the program.
  bool held = false;
  // Where the child may make sockets that it cannot remove (the Landlock
  // fallback's /tmp), watched since before it started; owned by the caller.
  SocketWatch socket_watch;
};

// Starts the program in a new process group with its standard output and
// error on pipes, no other descriptor of ours, default SIGPIPE, an empty
// signal mask and the memory cap the command asks for; a confined program
// inside what holds it on this machine (process/sandbox.hpp), with standard
// input on /dev/null. The error is the operating system's, e.g. "No such file
// or directory (os error 2)".
Result<SpawnedChild> spawn_child(const CommandSpec& spec);

// How a reaped child ended.
struct ChildExit {
  int status = 0;  // the wait status, as waitpid fills it in
  // The largest resident size of the child or of any descendant it reaped.
  std::uint64_t peak_resident_bytes = 0;
};

// Collects the exit of a child whose exit_fd became readable, or the OS error.
Result<ChildExit> reap_exited_child(pid_t pid);

// A descriptor that reaches end of stream once `pid` has exited, served by a
// thread that waits without reaping (where process descriptors are missing).
Result<int> exit_notifier_thread(pid_t pid);

// SIGKILL to the child's whole process group; the child is reaped on a
// background thread, which then sweeps `socket_watch` once the group is gone.
// Never blocks.
void kill_and_reap_in_background(pid_t pid, SocketWatch socket_watch = {});

}  // namespace orvane::process::detail
