// Figures of a running process read from /proc/PID/status ("VmRSS",
// "VmHWM", "Threads", ...), for tests that watch the server from outside.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace orvane::testing {

// The number after "key:" (kB for memory figures); 0 when the line is missing.
inline std::uint64_t process_status_value(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoull(line.substr(key.size() + 1));
    }
  }
  return 0;
}

// A memory figure ("VmRSS", "VmHWM", ...) in bytes; 0 when the line is missing.
inline std::uint64_t process_memory_bytes(pid_t pid, std::string_view key) {
  return process_status_value(pid, key) * 1024;
}

// Sets the process's peak resident size (VmHWM) back to its current size, so
// that the next reading shows the peak of what follows.
inline bool reset_peak_memory(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

}  // namespace orvane::testing
