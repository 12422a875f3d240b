#include "hostile/memory_watch.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/process_status.hpp"

namespace orvane::bench {
namespace {

namespace fs = std::filesystem;

std::string proc(pid_t pid) { return "/proc/" + std::to_string(pid); }

// The children of `pid`: each thread keeps the list of those it started.
std::vector<pid_t> children(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc(pid) + "/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child = 0; list >> child;) found.push_back(child);
  }
  return found;
}

}  // namespace

std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> all = children(pid);
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (pid_t child : children(all[i])) all.push_back(child);
  }
  return all;
}

void kill_tree(pid_t pid) {
  const std::vector<pid_t> below = descendants(pid);
  ::kill(pid, SIGKILL);
  for (pid_t child : below) {
    if (::getpgid(child) == child) ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
  }
}

MemoryWatch::MemoryWatch(pid_t pid, std::uint64_t cap_bytes, bool with_children)
    : pid_(pid), cap_(cap_bytes), with_children_(with_children), thread_([this] { sample(); }) {}

MemoryWatch::~MemoryWatch() { stop(); }

void MemoryWatch::stop() {
  if (!thread_.joinable()) return;
  running_ = false;
  thread_.join();
  if (!capped_ && !with_children_) {
    const std::uint64_t high = testing::process_memory_bytes(pid_, "VmHWM");
    if (high > peak_) peak_ = high;
  }
}

void MemoryWatch::sample() {
  while (running_) {
    std::uint64_t bytes = testing::process_memory_bytes(pid_, "VmRSS");
    if (with_children_) {
      for (pid_t child : descendants(pid_)) bytes += testing::process_memory_bytes(child, "VmRSS");
    }
    if (bytes > peak_) peak_ = bytes;
    if (bytes > cap_) {
      kill_tree(pid_);
      capped_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(with_children_ ? 20 : 5));
  }
}

}  // namespace orvane::bench
