// Processes as /proc shows them, for tests and benchmarks that watch the
// server and what it starts from outside: figures of /proc/PID/status
// ("VmRSS", "VmHWM", "Threads", ...), state, parent and group, command line,
// program name and open descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane::testing {

inline std::string proc_path(pid_t pid, std::string_view entry) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(entry);
}

// The number after "key:" (kB for memory figures); 0 when the line is missing.
inline std::uint64_t process_status_value(pid_t pid, std::string_view key) {
  std::ifstream in(proc_path(pid, "status"));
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
  std::ofstream out(proc_path(pid, "clear_refs"));
  out << "5";
  return static_cast<bool>(out.flush());
}

// A process as /proc/PID/stat shows it.
struct ProcessStat {
  pid_t pid = 0;
  char state = '?';  // 'Z' a zombie, 'X' dead
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;

  bool live() const { return state != 'Z' && state != 'X'; }
};

// What /proc/PID/`entry` holds; "" when the process is gone, also when it
// ends while the file is read (the read then fails, which the stream
// reports by throwing).
inline std::string read_process_file(pid_t pid, std::string_view entry) {
  try {
    std::ifstream in(proc_path(pid, entry), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// None when the process is gone.
inline std::optional<ProcessStat> process_stat(pid_t pid) {
  const std::string text = read_process_file(pid, "stat");
  // The command name in parentheses may hold spaces and parentheses itself.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  ProcessStat stat;
  stat.pid = pid;
  std::istringstream fields(text.substr(name_end + 1));
  if (!(fields >> stat.state >> stat.parent >> stat.group >> stat.session)) return std::nullopt;
  return stat;
}

// Every process there is at the moment.
inline std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto stat = process_stat(static_cast<pid_t>(std::stol(name)))) found.push_back(*stat);
  }
  return found;
}

// The arguments of a process, each ended by a NUL byte; "" when it is gone.
inline std::string process_command_line(pid_t pid) { return read_process_file(pid, "cmdline"); }

// The program name the kernel shows for a process (its "comm", at most 15
// bytes); "" when it is gone.
inline std::string process_name(pid_t pid) {
  std::string name = read_process_file(pid, "comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Live processes (not zombies) of the process group.
inline std::vector<pid_t> live_processes_in_group(pid_t group) {
  std::vector<pid_t> found;
  for (const auto& process : all_processes()) {
    if (process.live() && process.group == group) found.push_back(process.pid);
  }
  return found;
}

// Live processes (not zombies) whose command line holds `text`.
inline std::vector<pid_t> live_processes_mentioning(std::string_view text) {
  std::vector<pid_t> found;
  for (const auto& process : all_processes()) {
    if (process.live() && process_command_line(process.pid).find(text) != std::string::npos) {
      found.push_back(process.pid);
    }
  }
  return found;
}

// What each open descriptor of a process refers to ("/dev/null",
// "socket:[1234]", "anon_inode:[pidfd]", ...); empty when it is gone.
inline std::vector<std::string> open_descriptors(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc_path(pid, "fd"), ec)) {
    targets.push_back(std::filesystem::read_symlink(entry.path(), ec).string());
  }
  return targets;
}

}  // namespace orvane::testing
