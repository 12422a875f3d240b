// The upgrade hand-over through our own job launcher: the control program
// runs detached, in its own session, with its output in the update log.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include "support/child_process.hpp"
#include "support/process_status.hpp"
#include "support/run_sync.hpp"
#include "updates/upgrade_handover.hpp"

namespace orvane::updates {
namespace {

using namespace std::chrono_literals;
using testing::open_descriptors;
using testing::proc_path;
using testing::process_stat;
using testing::run_sync;
using testing::TempDir;

// Checks the hand-over from the library call down to the running control program. The hand-over
// tests put this launcher path, which the build passes in as a macro, into an UpgradeHandover and
// judge the result by the log file and /proc; the command-line test runs the same launcher
// directly through run_child.
const std::string kLauncher = ORVANE_JOB_LAUNCHER;

// A file that can't be opened gives an empty string, so callers may poll a log that doesn't exist
// yet.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until the file holds `text`.
bool wait_for_text(const std::filesystem::path& path, const std::string& text) {
  // 500 tries with 10 ms sleeps wait at least five seconds before giving up. Each try rereads the
  // whole file, so text that arrives in two writes is still found.
  for (int i = 0; i < 500; ++i) {
    if (read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A stand-in control program: writes its arguments and pid, then stays.
std::filesystem::path stand_in_control_program(const TempDir& dir) {
  const std::filesystem::path ctl = dir.path() + "/orvane-edge-ctl";
  // The unnamed stream closes at the end of the statement, before the script is run; executing a
  // file still open for writing can fail. "oops" is printed last, so once it is in the log the
  // other lines are too. `exec` keeps the shell's pid, so the printed pid stays that of the
  // sleeping process.
  std::ofstream(ctl) << "#!/bin/sh\necho \"args: $*\"\necho \"pid: $$\"\necho oops >&2\n"
                        "exec sleep 30\n";
  ::chmod(ctl.c_str(), 0755);
  return ctl;
}

Status hand_over(UpgradeHandover handover) {
  // The tests fill in only launcher, control program, log and version, in that order; the command
  // runner is added here.
  if (!handover.run) handover.run = process::default_command_runner();
  boost::asio::thread_pool pool(1);
  // Blocks until the coroutine has finished on the one-thread pool; only then is the pool joined.
  auto result = run_sync(hand_over_upgrade(std::move(handover), pool.get_executor()));
  pool.join();
  return result;
}

TEST(UpgradeHandover, StartsTheControlProgramDetachedWithItsOutputInTheLog) {
  TempDir dir;
  const auto ctl = stand_in_control_program(dir);
  const std::filesystem::path log = dir.path() + "/data/logs/update.log";
  std::filesystem::create_directories(dir.path() + "/data");
  // With this mask a folder requested as 0777 becomes 0777 & ~0077 = 0700, the mode checked below.
  // The mask belongs to the whole process, so it is restored before an assertion can leave the
  // test.
  const mode_t old_mask = ::umask(077);
  const auto status = hand_over({kLauncher, ctl, log, "0.1.11"});
  ::umask(old_mask);
  ASSERT_TRUE(status.ok()) << status.error().report();

  // Only stderr carries "oops", so finding it shows that both streams reach the log.
  ASSERT_TRUE(wait_for_text(log, "oops\n")) << read_file(log);
  const std::string text = read_file(log);
  EXPECT_NE(text.find("args: upgrade --version 0.1.11 --json\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(log.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto pid_at = text.find("pid: ");
  // The 5 skips "pid: ", and stoi stops at the line break.
  const pid_t pid = std::stoi(text.substr(pid_at + 5));
  // Its own session and process group, stdin on /dev/null, nothing else open.
  const auto stat = process_stat(pid);
  ASSERT_TRUE(stat);
  // Group and session ids both equal the pid only in a session leader, which a plain child of the
  // test would not be.
  EXPECT_EQ(stat->group, pid);
  EXPECT_EQ(stat->session, pid);
  EXPECT_EQ(std::filesystem::read_symlink(proc_path(pid, "fd/0")), "/dev/null");
  EXPECT_EQ(std::filesystem::read_symlink(proc_path(pid, "fd/1")), log);
  EXPECT_EQ(open_descriptors(pid).size(), 3u);
  ::kill(pid, SIGKILL);

  // A second hand-over appends to the same log.
  ASSERT_TRUE(hand_over({kLauncher, ctl, log, "0.1.12"}).ok());
  ASSERT_TRUE(wait_for_text(log, "args: upgrade --version 0.1.12 --json\n"));
  // The first run's text must still lead the file, so a launcher that truncated the log would fail
  // here.
  EXPECT_TRUE(read_file(log).starts_with(text));
  const std::string second = read_file(log);
  ::kill(std::stoi(second.substr(second.rfind("pid: ") + 5)), SIGKILL);
}

TEST(UpgradeHandover, ReportsWhyTheHandOverDidNotStart) {
  TempDir dir;
  const auto ctl = stand_in_control_program(dir);
  const std::filesystem::path log = dir.path() + "/logs/update.log";

  // The launcher itself runs here, so its reason, with the path and the system error, follows the
  // fixed text.
  auto missing_program = hand_over({kLauncher, dir.path() + "/missing-ctl", log, "0.1.11"});
  ASSERT_FALSE(missing_program.ok());
  EXPECT_EQ(missing_program.error().message(),
            "无法启动独立升级任务：无法启动 " + dir.path() +
                "/missing-ctl：No such file or directory (os error 2)");

  // With no launcher to run there is no reason to append, and the fixed text stands alone.
  auto missing_launcher = hand_over({dir.path() + "/no-launcher", ctl, log, "0.1.11"});
  ASSERT_FALSE(missing_launcher.ok());
  EXPECT_EQ(missing_launcher.error().message(), "无法启动独立升级任务");

  // A regular file stands where a folder is needed, so the log folder can't be created. That error
  // comes back without the fixed text.
  std::ofstream(dir.path() + "/file") << "x";
  auto no_folder = hand_over({kLauncher, ctl, dir.path() + "/file/logs/update.log", "0.1.11"});
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().message(), "Not a directory (os error 20)");
}

TEST(UpgradeHandover, LauncherRefusesABrokenCommandLineWithOneLine) {
  // In order: no arguments, an unknown verb, no label, no program after "--", an unknown option,
  // and an option without its value.
  const std::vector<std::vector<std::string>> broken = {
      {},
      {"start", "-l", "x", "--", "/bin/true"},
      {"submit", "--", "/bin/true"},
      {"submit", "-l", "x", "--"},
      {"submit", "-l", "x", "-q", "--", "/bin/true"},
      {"submit", "-l"},
  };
  for (const auto& args : broken) {
    testing::ChildOptions options;
    options.args = args;
    const auto result = testing::run_child(kLauncher, options);
    EXPECT_EQ(result.exit_status, 1);
    // Exactly one line break means one complete line, neither silence nor a usage text.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  testing::ChildOptions fine;
  fine.args = {"submit", "-l", "dev.orvane.update.1", "--", "/bin/true"};
  const auto result = testing::run_child(kLauncher, fine);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
}

TEST(UpgradeHandover, ArgumentsAndLabelFollowTheLaunchersCommandLine) {
  // Seconds and nanoseconds: 123000000 ns are 123 ms, so the label ends in 1700000000 * 1000 + 123
  // = 1700000000123.
  const Timestamp at{1700000000, 123000000};
  EXPECT_EQ(job_label(at), "dev.orvane.update.1700000000123");
  // The log is named twice so that stdout and stderr share one file. Everything after "--" belongs
  // to the control program, so the launcher doesn't take --version or --json as its own options.
  EXPECT_EQ(job_launcher_arguments("L", "/d/logs/update.log", "/b/orvane-edge-ctl", "1.2.3"),
            (std::vector<std::string>{"submit", "-l", "L", "-o", "/d/logs/update.log", "-e",
                                      "/d/logs/update.log", "--", "/b/orvane-edge-ctl", "upgrade",
                                      "--version", "1.2.3", "--json"}));
}

}  // namespace
}  // namespace orvane::updates
