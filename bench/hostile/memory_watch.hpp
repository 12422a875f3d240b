// The server's memory while a hostile load runs: its resident set sampled every few
// milliseconds (with everything it started, when asked), and the server killed with everything
// it started as soon as a sample passes a cap, so that a run against a server without defences
// cannot take the machine down.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace orvane::bench {

// Every process below `pid`, whichever of its threads started it.
std::vector<pid_t> descendants(pid_t pid);

// SIGKILL to `pid` and to everything below it (each converter in its own process group too).
void kill_tree(pid_t pid);

class MemoryWatch {
 public:
  MemoryWatch(pid_t pid, std::uint64_t cap_bytes, bool with_children);
  ~MemoryWatch();
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

  // Stops sampling; the server's own high-water mark (VmHWM) counts when it is still alive.
  void stop();
  // True once a sample passed the cap and the server was killed.
  bool capped() const { return capped_; }
  // The highest resident set seen.
  std::uint64_t peak_bytes() const { return peak_; }

 private:
  void sample();

  pid_t pid_;
  std::uint64_t cap_;
  bool with_children_;
  std::atomic<bool> running_{true};
  std::atomic<bool> capped_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread thread_;
};

}  // namespace orvane::bench
