// The whole process tree of the program that orvane-confine holds: what ended
// any of its processes, and the end of whatever is left of it once the
// program itself has ended. The program's own parent sees only how the
// program ended; a process it started that a signal killed (the kernel's OOM
// killer, an operator) shows there at most as a status the program chose.
// Where the kernel lets this process trace its child, every process the
// program starts is followed (ptrace, stopped only at its starts and at the
// signals it receives), so that its death is seen here first; orphans of the
// tree become this process's children in any case.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace orvane::confine {

// Before the program is started: the orphans of its tree become children of
// this process rather than of the system's first process.
void adopt_orphans();

class ProcessTree {
 public:
  // `program`: the child that becomes the program, not yet past its exec.
  explicit ProcessTree(pid_t program) : program_(program) {}

  // Follows the program and everything it starts from now on; false where the
  // kernel does not let it (then only the program and the orphans are seen).
  bool follow();

  // Takes what the tree has to tell without waiting: stopped processes go on,
  // ended ones are reaped.
  void take_events();

  bool program_ended() const { return program_ended_; }
  // The program's wait status, once it has ended.
  int program_status() const { return program_status_; }
  // The largest resident size of the program or of any process of its tree.
  std::uint64_t peak_resident_bytes() const;
  // The first signal that ended another process of the tree before the
  // program ended; 0: none.
  int descendant_signal() const { return descendant_signal_; }

  // Once the program has ended: kills every process left in its tree and
  // reaps them all. Blocks until none is left.
  void end_the_rest();

 private:
  void take(pid_t pid, int status, const rusage& usage);
  void kill_known_and_adopted();

  pid_t program_;
  bool followed_ = false;
  bool program_ended_ = false;
  bool ending_ = false;
  int program_status_ = 0;
  rusage program_usage_{};
  int descendant_signal_ = 0;
  // The processes and threads of the tree that are followed and not reaped.
  std::vector<pid_t> live_;
};

}  // namespace orvane::confine
