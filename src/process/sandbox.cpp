#include "process/sandbox.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/landlock.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "process/child_process.hpp"
#include "process/confined_command.hpp"
#include "process/platform.hpp"

namespace orvane::process {
namespace {

namespace fs = std::filesystem;

#ifdef __linux__

// Enough for bubblewrap to start /usr/bin/true even on a loaded machine.
constexpr std::chrono::seconds PROBE_TIME_LIMIT{20};

int landlock_abi() {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

// Reads `fd` to its end or until the deadline; false at the deadline.
bool read_until_end(int fd, std::string& text, std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (text.size() < 4096) text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The first line of what the sandbox said, trimmed.
std::string first_line(std::string text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs /usr/bin/true confined the way every converter is, in a folder of its
// own; "" when it ran, else why not.
std::string try_sandbox(const detail::Holders& holders) {
  std::string folder = (fs::path(platform::CONVERSION_TEMP_ROOT) / "orvane-probe-XXXXXX").native();
  if (::mkdtemp(folder.data()) == nullptr) {
    return fmt::format("无法创建探测目录：{}", os_error_text(errno));
  }
  CommandSpec probe;
  probe.program = "/usr/bin/true";
  probe.confinement = Confinement{.work_dir = folder, .readable = {}};
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  const std::vector<std::string> argv =
      detail::sandbox_command(probe, probe.program, environment, holders, -1);
  CommandSpec sandbox;
  sandbox.program = argv.front();
  sandbox.args.assign(argv.begin() + 1, argv.end());

  std::string missing;
  auto child = detail::spawn_child(sandbox);
  if (!child) {
    missing = fmt::format("无法启动 {}：{}", holders.bwrap.string(), child.error().message());
  } else {
    std::string said;
    const bool ended =
        read_until_end(child->err_fd, said, std::chrono::steady_clock::now() + PROBE_TIME_LIMIT);
    if (!ended) {
      detail::kill_and_reap_in_background(child->pid);
      missing =
          fmt::format("{} 没有在 {} 秒内结束", holders.bwrap.string(), PROBE_TIME_LIMIT.count());
    } else {
      // Its standard error ended: it has ended or is ending.
      auto exit = detail::reap_exited_child(child->pid);
      const bool ran = exit && WIFEXITED(exit->status) && WEXITSTATUS(exit->status) == 0;
      if (!ran) {
        missing = first_line(said);
        if (missing.empty()) missing = fmt::format("{} 执行失败", holders.bwrap.string());
      }
    }
    for (int fd : {child->exit_fd, child->out_fd, child->err_fd, child->report_fd}) ::close(fd);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return missing;
}

bool is_executable(const fs::path& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path);
}

SandboxSupport probe_support() {
  SandboxSupport support;
  const int abi = landlock_abi();
  const detail::Holders holders{fs::path(platform::SANDBOX_PROGRAM), platform::confine_program()};
  if (!is_executable(holders.confine)) {
    // Without it neither wall can be put up.
    support.missing = fmt::format("找不到 {}", holders.confine.string());
    return support;
  }
  if (!is_executable(holders.bwrap)) {
    support.missing = fmt::format("找不到 {}", holders.bwrap.string());
  } else {
    support.missing = try_sandbox(holders);
  }
  if (support.missing.empty()) {
    support.wall = ConfinementWall::sandbox;
  } else if (abi > 0) {
    support.wall = ConfinementWall::landlock;
  }
  // Landlock's TCP rules came with its fourth version.
  support.tcp_rules = abi >= 4;
  return support;
}

#else

SandboxSupport probe_support() {
  SandboxSupport support;
  support.missing = "macOS 没有 bubblewrap 和 Landlock";
  return support;
}

#endif

}  // namespace

const SandboxSupport& sandbox_support() {
  static const SandboxSupport SUPPORT = probe_support();
  return SUPPORT;
}

std::optional<std::string> sandbox_fallback_text(const SandboxSupport& support) {
  switch (support.wall) {
    case ConfinementWall::sandbox:
      return std::nullopt;
    case ConfinementWall::landlock:
      return support.tcp_rules
                 ? "无法为转换程序建立沙箱，改用 Landlock 限制其文件访问并禁止其 TCP 连接"
                 : "无法为转换程序建立沙箱，改用 Landlock 限制其文件访问；此内核无法禁止其网络连接";
    case ConfinementWall::none:
      break;
  }
  return "无法为转换程序建立沙箱，也无法使用 Landlock：转换程序只受内存上限和独立环境变量的限制";
}

}  // namespace orvane::process
