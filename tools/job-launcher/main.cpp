// orvane-job-launcher: the job launcher of the upgrade hand-over on systems
// without launchd. It takes the command line of "launchctl submit":
//
//   orvane-job-launcher submit -l LABEL [-o OUT-LOG] [-e ERR-LOG] -- PROGRAM [ARG...]
//
// and starts PROGRAM detached: in a session of its own (so that stopping the
// server, or killing the launcher's process group, leaves it running), with
// standard input on /dev/null and its output and errors appended to the logs
// (/dev/null where none is given), and no other descriptor of ours. It exits
// with 0 as soon as PROGRAM runs, without waiting for it; otherwise with 1
// and one line on standard error that says why.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

extern char** environ;

namespace {

struct Submission {
  std::string label;
  std::optional<std::string> out_log;
  std::optional<std::string> err_log;
  std::vector<std::string> command;  // the program, then its arguments
};

// Why the job was not started: one line for standard error.
struct Refusal {
  std::string reason;
};

std::string os_error(int number) {
  return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

std::variant<Submission, Refusal> parse(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "submit") {
    return Refusal{"用法：submit -l 标签 [-o 日志] [-e 日志] -- 程序 [参数…]"};
  }
  Submission job;
  int i = 2;
  for (; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (option != "-l" && option != "-o" && option != "-e") {
      return Refusal{"未知选项：" + std::string(option)};
    }
    if (i + 1 >= argc) return Refusal{"选项缺少取值：" + std::string(option)};
    const std::string value = argv[++i];
    if (option == "-l") job.label = value;
    if (option == "-o") job.out_log = value;
    if (option == "-e") job.err_log = value;
  }
  for (; i < argc; ++i) job.command.emplace_back(argv[i]);
  if (job.label.empty()) return Refusal{"缺少任务标签（-l）"};
  if (job.command.empty() || job.command.front().empty()) {
    return Refusal{"缺少要启动的程序（-- 之后）"};
  }
  return job;
}

// A log opened for appending (created with the caller's file-creation mask);
// closed when it goes.
class LogFile {
 public:
  explicit LogFile(const std::optional<std::string>& path)
      : name_(path ? *path : std::string("/dev/null")),
        fd_(::open(name_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)),
        error_(fd_ < 0 ? errno : 0) {}
  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  int fd() const { return fd_; }
  std::optional<Refusal> failure() const {
    if (fd_ >= 0) return std::nullopt;
    return Refusal{"无法打开日志 " + name_ + "：" + os_error(error_)};
  }

 private:
  std::string name_;
  int fd_;
  int error_;
};

// The spawn settings of a detached job: its own session, default signals,
// /dev/null as input, the logs as output and errors, nothing else open.
class SpawnSettings {
 public:
  SpawnSettings(int out_fd, int err_fd) {
    rc_ = ::posix_spawn_file_actions_init(&actions_);
    if (rc_ != 0) return;
    actions_ready_ = true;
    rc_ = ::posix_spawnattr_init(&attr_);
    if (rc_ != 0) return;
    attr_ready_ = true;
    sigset_t empty_mask;
    sigset_t default_signals;
    sigemptyset(&empty_mask);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    sigaddset(&default_signals, SIGHUP);
    rc_ = ::posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc_ == 0) rc_ = ::posix_spawnattr_setsigmask(&attr_, &empty_mask);
    if (rc_ == 0) rc_ = ::posix_spawnattr_setsigdefault(&attr_, &default_signals);
    if (rc_ == 0) {
      rc_ = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (rc_ == 0) rc_ = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO);
    if (rc_ == 0) rc_ = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO);
    // Nothing else of ours reaches the job: not the pipes of whoever started us.
    if (rc_ == 0) rc_ = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~SpawnSettings() {
    if (attr_ready_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  int error() const { return rc_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actions_ready_ = false;
  bool attr_ready_ = false;
  int rc_ = 0;
};

std::optional<Refusal> start(const Submission& job) {
  const LogFile out(job.out_log);
  if (auto failed = out.failure()) return failed;
  std::optional<LogFile> err_file;
  if (job.err_log != job.out_log) {
    err_file.emplace(job.err_log);
    if (auto failed = err_file->failure()) return failed;
  }
  const SpawnSettings settings(out.fd(), err_file ? err_file->fd() : out.fd());
  if (settings.error() != 0) return Refusal{os_error(settings.error())};

  std::vector<std::string> args = job.command;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // posix_spawnp returns only once the program runs, or with exec's error.
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args.front().c_str(), settings.actions(),
                                settings.attributes(), argv.data(), environ);
  if (rc != 0) return Refusal{"无法启动 " + job.command.front() + "：" + os_error(rc)};
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parse(argc, argv);
  std::optional<Refusal> refusal;
  if (auto* job = std::get_if<Submission>(&parsed)) {
    refusal = start(*job);
  } else {
    refusal = std::get<Refusal>(parsed);
  }
  if (!refusal) return 0;
  std::fprintf(stderr, "%s\n", refusal->reason.c_str());
  return 1;
}
