// The command runner against real child processes.
#include "process/command_runner.hpp"

#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/landlock.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "process/child_process.hpp"
#include "process/sandbox.hpp"
#include "support/child_process.hpp"
#include "support/http_stub.hpp"
#include "support/process_status.hpp"
#include "support/run_sync.hpp"
#include "support/user_namespace.hpp"

namespace orvane::process {
namespace {

using namespace std::chrono_literals;
using orvane::testing::live_processes_in_group;
using orvane::testing::run_sync;
namespace fs = std::filesystem;

CommandSpec shell(std::string script, std::chrono::nanoseconds timeout = 20s) {
  CommandSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", std::move(script)};
  spec.timeout = timeout;
  return spec;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

TEST(CommandRunner, CapturesBothStreamsTrimmedAndReportsSuccess) {
  auto out =
      run_sync(run_command(shell("printf '\\n\\n  hello\\n\\nworld \\n\\n'; "
                                 "printf '\\343\\200\\200oops\\t\\n' >&2")));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text, "hello\n\nworld");
  EXPECT_EQ(out->stderr_text, "oops");  // U+3000 and the tab count as white space
  EXPECT_TRUE(out->success);

  auto blank = run_sync(run_command(shell("printf ' \\n\\t\\n'")));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->stdout_text, "");
}

TEST(CommandRunner, KeepsTheFirstTwoMebibytesOfEachStream) {
  // 3 MiB on each stream at once: both pipes are drained while the child runs.
  auto out = run_sync(run_command(
      shell("head -c 3145728 /dev/zero | tr '\\0' a; head -c 3145728 /dev/zero | tr '\\0' b >&2")));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text, std::string(MAX_COMMAND_OUTPUT_BYTES, 'a'));
  EXPECT_EQ(out->stderr_text, std::string(MAX_COMMAND_OUTPUT_BYTES, 'b'));

  // A character cut by the limit decodes as U+FFFD; invalid bytes too.
  auto cut = run_sync(
      run_command(shell("head -c 2097151 /dev/zero | tr '\\0' a; printf '\\344\\270\\255tail'; "
                        "printf 'x\\377y' >&2")));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->stdout_text, std::string(2097151, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(cut->stderr_text, "x\xEF\xBF\xBDy");
}

// A caller that reads standard output as its own format gets the bytes as
// they came and learns whether there were more than the runner keeps.
TEST(CommandRunner, RawStandardOutputKeepsItsBytesAndTellsWhetherItWasCut) {
  struct Case {
    const char* name;
    std::string script;
    std::string kept;
    bool cut;
  };
  const Case cases[] = {
      {"spaces of every kind", "printf '\\f\\302\\240 x\\377 \\343\\200\\200\\n'",
       "\f\xC2\xA0 x\xFF \xE3\x80\x80\n", false},
      {"exactly the limit", "head -c 2097152 /dev/zero | tr '\\0' a",
       std::string(MAX_COMMAND_OUTPUT_BYTES, 'a'), false},
      {"one byte more", "head -c 2097153 /dev/zero | tr '\\0' a",
       std::string(MAX_COMMAND_OUTPUT_BYTES, 'a'), true},
  };
  for (const auto& c : cases) {
    CommandSpec spec = shell(c.script);
    spec.raw_stdout = true;
    auto out = run_sync(run_command(std::move(spec)));
    ASSERT_TRUE(out) << c.name << ": " << out.error().message();
    EXPECT_EQ(out->stdout_text, c.kept) << c.name;
    EXPECT_EQ(out->stdout_cut, c.cut) << c.name;
  }
  auto treated = run_sync(run_command(shell("head -c 2097153 /dev/zero | tr '\\0' a")));
  ASSERT_TRUE(treated);
  EXPECT_TRUE(treated->stdout_cut);
}

TEST(CommandRunner, FailureMessageFollowsStderrThenStdoutThenProgram) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"echo '  boom  ' >&2; echo ignored; exit 1", "boom"},
      {"echo 'only stdout'; exit 3", "only stdout"},
      {"exit 2", "/bin/sh 执行失败"},
      {"echo '   ' >&2; exit 4", "/bin/sh 执行失败"},
      {"kill -9 $$", "/bin/sh 执行失败"},  // death by a signal is a failure as well
  };
  for (const auto& c : cases) {
    auto out = run_sync(run_command(shell(c.script)));
    ASSERT_FALSE(out) << c.script;
    EXPECT_EQ(out.error().message(), c.message) << c.script;
    EXPECT_TRUE(out.error().causes().empty()) << c.script;
  }

  auto spec = shell("echo complaint >&2; exit 1");
  spec.allow_failure = true;
  auto allowed = run_sync(run_command(spec));
  ASSERT_TRUE(allowed);
  EXPECT_FALSE(allowed->success);
  EXPECT_EQ(allowed->stderr_text, "complaint");
}

TEST(CommandRunner, ProgramThatCannotStartNamesTheProgramWithTheCause) {
  CommandSpec spec;
  spec.program = "/nonexistent/orvane-tool";
  auto out = run_sync(run_command(spec));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "无法启动 /nonexistent/orvane-tool");
  ASSERT_EQ(out.error().causes().size(), 1u);
  EXPECT_NE(out.error().causes()[0].find("os error 2"), std::string::npos);

  spec.program = "/bin/true";
  spec.current_dir = "/nonexistent-folder";
  auto bad_dir = run_sync(run_command(spec));
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error().message(), "无法启动 /bin/true");
}

TEST(CommandRunner, TimeOutKillsTheWholeProcessGroup) {
  orvane::testing::TempDir dir;
  const fs::path pid_file = fs::path(dir.path()) / "pid";
  const auto started = std::chrono::steady_clock::now();
  auto out = run_sync(run_command(
      shell("echo $$ > '" + pid_file.string() + "'; echo partial; sleep 100 & sleep 100", 1s)));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "/bin/sh 执行超时");
  EXPECT_LT(elapsed, 10s);

  const pid_t pgid = read_pid(pid_file);
  ASSERT_GT(pgid, 0);
  EXPECT_TRUE(wait_until([&] { return live_processes_in_group(pgid).empty(); }))
      << live_processes_in_group(pgid).size() << " processes of the group still run";
  // The shell itself is reaped by us: no zombie stays behind.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pgid)); }));
}

TEST(CommandRunner, GrandchildHoldingTheOutputKeepsTheRunOpenUntilTheLimit) {
  // The shell exits at once, but its background child keeps standard output open.
  auto out = run_sync(run_command(shell("sleep 30 & echo started", 1s)));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "/bin/sh 执行超时");
}

TEST(CommandRunner, CancellingTheAwaitingTaskKillsTheChild) {
  orvane::testing::TempDir dir;
  const fs::path pid_file = fs::path(dir.path()) / "pid";
  boost::asio::io_context io;
  boost::asio::cancellation_signal cancel;
  bool finished = false;
  bool threw = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        try {
          (void)co_await run_command(
              shell("echo $$ > '" + pid_file.string() + "'; exec sleep 100", 60s));
        } catch (const std::exception&) {
          threw = true;
        }
        finished = true;
      },
      boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
  while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) io.run_for(20ms);
  const pid_t pid = read_pid(pid_file);
  cancel.emit(boost::asio::cancellation_type::terminal);
  io.run_for(2s);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(threw);
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

TEST(CommandRunner, DestroyingTheRuntimeKillsTheChild) {
  orvane::testing::TempDir dir;
  const fs::path pid_file = fs::path(dir.path()) / "pid";
  {
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          (void)co_await run_command(
              shell("echo $$ > '" + pid_file.string() + "'; sleep 100 & exec sleep 100", 60s));
        },
        boost::asio::detached);
    while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) io.run_for(20ms);
  }  // the suspended coroutine is destroyed with the io_context
  const pid_t pgid = read_pid(pid_file);
  EXPECT_TRUE(wait_until([&] { return live_processes_in_group(pgid).empty(); }));
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pgid)); }));
}

TEST(CommandRunner, EnvironmentAndWorkingFolderReachTheChild) {
  orvane::testing::TempDir dir;
  ::setenv("ORVANE_RUNNER_INHERITED", "from-server", 1);
  ::setenv("ORVANE_RUNNER_REPLACED", "old", 1);
  auto spec =
      shell("echo \"$ORVANE_RUNNER_INHERITED|$ORVANE_RUNNER_REPLACED|$FONTCONFIG_FILE\"; pwd");
  spec.env = {{"ORVANE_RUNNER_REPLACED", "new"}, {"FONTCONFIG_FILE", "/x/fonts.conf"}};
  spec.current_dir = dir.path();
  auto out = run_sync(run_command(spec));
  ::unsetenv("ORVANE_RUNNER_INHERITED");
  ::unsetenv("ORVANE_RUNNER_REPLACED");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text,
            "from-server|new|/x/fonts.conf\n" + fs::canonical(dir.path()).string());
}

TEST(CommandRunner, ArgumentsAreNotInterpretedByAShell) {
  CommandSpec spec;
  spec.program = "printf";  // a bare name is looked up along PATH
  spec.args = {"%s|%s", "$HOME `id` ; *", "two words"};
  auto out = run_sync(run_command(spec));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text, "$HOME `id` ; *|two words");
}

TEST(CommandRunner, NoDescriptorOfTheServerReachesTheChild) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inherited, 3);
  auto out = run_sync(run_command(shell("ls /proc/$$/fd")));
  ::close(inherited);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text, "0\n1\n2");
}

TEST(CommandRunner, RunsConcurrentlyOnOneThread) {
  // Each child waits until all four have started: runs that waited for each
  // other (or blocked the thread) would each see only their own marker.
  orvane::testing::TempDir dir;
  boost::asio::io_context io;
  int saw_all = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string script = "touch '" + dir.path() + "/" + std::to_string(i) +
                               "'; n=0; while [ $(ls '" + dir.path() +
                               "' | wc -l) -lt 4 ] && [ $n -lt 100 ]; do sleep 0.1; "
                               "n=$((n+1)); done; ls '" +
                               dir.path() + "' | wc -l";
    boost::asio::co_spawn(
        io,
        [&, script]() -> boost::asio::awaitable<void> {
          auto out = co_await run_command(shell(script));
          if (out && out->stdout_text == "4") ++saw_all;
        },
        boost::asio::detached);
  }
  io.run();
  EXPECT_EQ(saw_all, 4);
}

TEST(CommandRunner, AMemoryCapHoldsForTheChildAndWhatItStarts) {
  constexpr std::uint64_t CAP = 64 * 1024 * 1024;
  auto modest = shell("ulimit -d; awk 'BEGIN { print \"small\" }'");
  modest.memory_limit = CAP;
  auto out = run_sync(run_command(modest));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text, "65536\nsmall");  // kilobytes

  // Grows a kilobyte at a time until an allocation fails at the cap; the
  // run then says why, whatever the program itself complained.
  auto greedy = shell("awk 'BEGIN { for (i = 0; ; i++) a[i] = sprintf(\"%1000s\", i) }'");
  greedy.memory_limit = CAP;
  auto failed = run_sync(run_command(greedy));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "/bin/sh 超出内存限制");
}

// How a run ended, from the exit status, the signal and (for a confined
// program) orvane-confine's report, never from what the program wrote:
// words of a sandbox are a complaint like any other, and a status of 137 is
// the program's own, not a kill.
TEST(CommandRunner, TellsHowEachRunEndedFromWhatItSawNotFromWhatWasWritten) {
  struct Case {
    const char* name;
    std::string script;
    CommandEnd end;
    int code;
    std::chrono::nanoseconds timeout = 20s;
    std::optional<std::uint64_t> memory_limit = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"an answer", "echo fine", CommandEnd::answered, 0},
      {"a complaint in a sandbox's words",
       "echo 'bwrap: Creating new namespace failed: No space left on device' >&2; exit 1",
       CommandEnd::answered, 1},
      {"a status of its own that a kill would give", "exit 137", CommandEnd::answered, 137},
      {"a status of its own that a refusal would give", "exit 127", CommandEnd::answered, 127},
      {"killed by someone", "kill -KILL $$", CommandEnd::killed, SIGKILL},
      {"terminated by someone", "kill -TERM $$", CommandEnd::killed, SIGTERM},
      {"a crash", "ulimit -c 0; kill -SEGV $$", CommandEnd::crashed, SIGSEGV},
      {"an abort", "ulimit -c 0; kill -ABRT $$", CommandEnd::crashed, SIGABRT},
      {"its time limit", "sleep 30", CommandEnd::time_limit, 0, 1s},
      {"its memory cap",
       "/usr/bin/mawk 'BEGIN { for (i = 0; ; i++) a[i] = sprintf(\"%1000s\", i) }'",
       CommandEnd::memory_cap, 0, 20s, 64ULL << 20},
  };
  orvane::testing::TempDir dir;
  const fs::path work = fs::canonical(dir.path());
  for (const bool confined : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (confined ? " (confined)" : ""));
      auto spec = shell(c.script, c.timeout);
      spec.memory_limit = c.memory_limit;
      if (confined) spec.confinement = Confinement{.work_dir = work, .readable = {}};
      auto out = run_sync(run_command(spec));
      if (c.end == CommandEnd::answered && c.code == 0) {
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(out->end, CommandEnd::answered);
        continue;
      }
      ASSERT_FALSE(out);
      EXPECT_EQ(command_end_name(out.error().end()), command_end_name(c.end))
          << out.error().message();
      if (c.end != CommandEnd::time_limit && c.end != CommandEnd::memory_cap) {
        EXPECT_EQ(out.error().code(), c.code);
      }
      // A run that may fail still says how it ended.
      spec.allow_failure = true;
      if (c.end == CommandEnd::killed || c.end == CommandEnd::crashed) {
        auto allowed = run_sync(run_command(spec));
        ASSERT_TRUE(allowed) << allowed.error().message();
        EXPECT_EQ(command_end_name(allowed->end), command_end_name(c.end));
        EXPECT_EQ(allowed->code, c.code);
      }
    }
  }
  CommandSpec missing;
  missing.program = "/nonexistent/orvane-tool";
  for (const bool confined : {false, true}) {
    if (confined) missing.confinement = Confinement{.work_dir = work, .readable = {}};
    auto out = run_sync(run_command(missing));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().end(), CommandEnd::not_started);
    EXPECT_EQ(out.error().message(), "无法启动 /nonexistent/orvane-tool");
  }
}

#ifdef __linux__
// The wall this machine puts up, as the test run expects it: the sandbox
// unless the fallback run below names another.
void expect_the_wall_of_this_run() {
  const SandboxSupport& support = sandbox_support();
  const char* expected = std::getenv("ORVANE_TEST_EXPECTED_WALL");
  if (expected != nullptr && std::string_view(expected) == "landlock") {
    EXPECT_EQ(support.wall, ConfinementWall::landlock) << support.missing;
  } else {
    EXPECT_EQ(support.wall, ConfinementWall::sandbox) << support.missing;
  }
}

// A Unix socket of the test's own in the abstract namespace, listening.
class AbstractListener {
 public:
  explicit AbstractListener(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
                 ::listen(fd_, 4) == 0;
  }
  ~AbstractListener() { ::close(fd_); }
  bool listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

// A Unix socket at `path` on which nobody listens any more.
bool make_dead_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// The wall of this run keeps a child from signalling processes and from
// abstract sockets outside it: the sandbox's namespaces do, Landlock from its
// sixth version on.
bool scoped(int landlock_abi) {
  return sandbox_support().wall == ConfinementWall::sandbox || landlock_abi >= 6;
}

// What a confined child reaches: its work folder, what it is given to read,
// the system's programs; not a file beside them, not another folder, not the
// network, not the server's /proc, environment, host name, signals or
// abstract sockets, not others' files in /tmp (where, held by Landlock alone,
// it may make its socket, which the runner removes after it).
TEST(ConfinedChild, ReachesItsWorkFolderAndWhatItReadsAndNothingElse) {
  expect_the_wall_of_this_run();
  orvane::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path work = root / "work";
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(work);
  fs::create_directories(elsewhere);
  std::ofstream(work / "mine.txt") << "mine";
  std::ofstream(root / "given.txt") << "given";
  std::ofstream(elsewhere / "canary.txt") << "CANARY4711";
  orvane::testing::HttpStub listener;
  ::setenv("ORVANE_RUNNER_SECRET", "server-only-4711", 1);
  // Another's file and the child's own socket in the shared /tmp.
  const std::string unique = root.filename().string();
  const fs::path others = fs::path("/tmp") / ("orvane-others-" + unique);
  const fs::path others_socket = fs::path("/tmp") / ("orvane-others-socket-" + unique);
  const fs::path socket = fs::path("/tmp") / ("orvane-socket-" + unique);
  const fs::path left_socket = fs::path("/tmp") / ("orvane-left-socket-" + unique);
  std::ofstream(others) << "others";
  ASSERT_TRUE(make_dead_socket(others_socket));
  const AbstractListener abstract("orvane-abstract-" + unique);
  ASSERT_TRUE(abstract.listening());
  const int abi = static_cast<int>(
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));

  struct Case {
    const char* name;
    std::string script;
    std::string out;
  };
  const std::string server = std::to_string(::getpid());
  const std::string port = std::to_string(listener.port());
  const std::vector<Case> cases = {
      {"its own files", "cat mine.txt; echo ' '$PWD", "mine " + work.string()},
      {"a file it is given", "cat '" + (root / "given.txt").string() + "'", "given"},
      {"a program of the system", "printf '%s' system | /usr/bin/tr a-z A-Z", "SYSTEM"},
      {"a file beside its folder",
       "cat '" + (elsewhere / "canary.txt").string() + "' 2>/dev/null || echo refused", "refused"},
      {"another folder",
       "ls '" + elsewhere.string() + "' >/dev/null 2>&1 && echo listed || echo refused", "refused"},
      {"a file outside written",
       "(echo x > '" + (elsewhere / "note.txt").string() +
           "') 2>/dev/null && echo written || echo refused",
       "refused"},
      {"a file it is given written",
       "(echo x >> '" + (root / "given.txt").string() +
           "') 2>/dev/null && echo written || echo refused",
       "refused"},
      {"a loopback listener",
       "/usr/bin/bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + port +
           "' 2>/dev/null && echo connected || echo refused",
       "refused"},
      {"the server's environment in /proc",
       "cat /proc/" + server + "/environ >/dev/null 2>&1 && echo seen || echo hidden", "hidden"},
      {"the server's environment inherited",
       "printf '%s|%s|%s|%s' \"$ORVANE_RUNNER_SECRET\" \"$HOME\" \"$TMPDIR\" \"$OWN\"",
       "|" + work.string() + "|" + work.string() + "|own"},
      {"the machine's name", "cat /proc/sys/kernel/hostname 2>/dev/null || echo hidden",
       sandbox_support().wall == ConfinementWall::sandbox ? "localhost" : "hidden"},
      {"the server signalled",
       "kill -0 " + server + " 2>/dev/null && echo signalled || echo refused",
       scoped(abi) ? "refused" : "signalled"},
      {"an abstract socket of the server",
       "/usr/bin/python3 -c \"import socket; socket.socket(socket.AF_UNIX).connect('\\0"
       "orvane-abstract-" +
           unique + "'); print('connected')\" 2>/dev/null || echo refused",
       scoped(abi) ? "refused" : "connected"},
      {"another's file and socket in /tmp removed",
       "rm -f '" + others.string() + "' '" + others_socket.string() + "' 2>/dev/null; echo tried",
       "tried"},
      {"its own socket in /tmp made and removed",
       "/usr/bin/python3 -c \"import os, socket; s = socket.socket(socket.AF_UNIX); s.bind('" +
           socket.string() + "'); s.close(); os.unlink('" + socket.string() +
           "'); print('removed')\"",
       "removed"},
      {"its own socket in /tmp left behind",
       "/usr/bin/python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('" +
           left_socket.string() + "'); print('made')\"",
       "made"},
  };
  for (const auto& c : cases) {
    auto spec = shell(c.script);
    spec.env = {{"OWN", "own"}};
    spec.confinement = Confinement{.work_dir = work, .readable = {root / "given.txt"}};
    auto out = run_sync(run_command(spec));
    ASSERT_TRUE(out) << c.name << ": " << out.error().message();
    EXPECT_EQ(out->stdout_text, c.out) << c.name;
  }
  ::unsetenv("ORVANE_RUNNER_SECRET");
  EXPECT_FALSE(fs::exists(elsewhere / "note.txt"));
  EXPECT_EQ(read_text(root / "given.txt"), "given");
  EXPECT_EQ(listener.connections(), 0u);
  EXPECT_EQ(read_text(others), "others");
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(others_socket)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(left_socket))) << "its socket was left in /tmp";
  fs::remove(others);
  fs::remove(others_socket);
}

// A child of our own that needs only the programs and libraries sees neither
// fonts nor LibreOffice's configuration nor any device, and is held as every
// confined child is.
TEST(ConfinedChild, WithTheLibraryViewSeesOnlyTheProgramsAndWhatItIsGiven) {
  expect_the_wall_of_this_run();
  orvane::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path work = root / "work";
  fs::create_directories(work);
  std::ofstream(root / "given.txt") << "given";
  orvane::testing::HttpStub listener;
  // Whether the child reads `path` (its complaint goes into its work folder).
  const auto reads = [](const std::string& path) {
    return "head -c 1 '" + path + "' >./read 2>./complaint && echo read || echo refused";
  };
  struct Case {
    const char* name;
    std::string script;
    std::string converter;
    std::string libraries;
  };
  const std::vector<Case> cases = {
      {"a program of the system", "printf '%s' system | /usr/bin/tr a-z A-Z", "SYSTEM", "SYSTEM"},
      {"a file it is given", reads((root / "given.txt").string()), "read", "read"},
      {"its work folder", "echo x >./note && cat ./note", "x", "x"},
      {"fonts' configuration", reads("/etc/fonts/fonts.conf"), "read", "refused"},
      {"a device", "(echo x > /dev/null) 2>./complaint && echo written || echo refused", "written",
       "refused"},
      {"a loopback listener",
       "/usr/bin/bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port()) +
           "' 2>./complaint && echo connected || echo refused",
       "refused", "refused"},
      {"the server in /proc", reads("/proc/" + std::to_string(::getpid()) + "/environ"), "refused",
       "refused"},
  };
  for (const auto view : {Confinement::SystemView::converter, Confinement::SystemView::libraries}) {
    const bool libraries = view == Confinement::SystemView::libraries;
    for (const auto& c : cases) {
      auto spec = shell(c.script);
      spec.confinement =
          Confinement{.work_dir = work, .readable = {root / "given.txt"}, .view = view};
      auto out = run_sync(run_command(spec));
      ASSERT_TRUE(out) << c.name << ": " << out.error().message();
      EXPECT_EQ(out->stdout_text, libraries ? c.libraries : c.converter)
          << c.name << (libraries ? " (libraries)" : " (converter)");
    }
  }
  EXPECT_EQ(listener.connections(), 0u);
}

// A confined child that starts others, killed at its time limit or when its
// run is abandoned: nothing it started outlives it.
TEST(ConfinedChild, EndsWithEverythingItStartedWhenKilled) {
  expect_the_wall_of_this_run();
  struct Case {
    const char* name;
    bool abandoned;
  };
  for (const Case c : {Case{"timed out", false}, Case{"abandoned", true}}) {
    orvane::testing::TempDir dir;
    const fs::path work = fs::canonical(dir.path());
    // A sleeper under a name of its own, to find its processes by.
    const std::string marker = "linger-" + work.filename().string();
    fs::copy_file("/usr/bin/sleep", work / marker);
    auto spec =
        shell("./" + marker + " 100 & ./" + marker + " 100 & echo started > started; wait", 1s);
    spec.confinement = Confinement{.work_dir = work, .readable = {}};
    if (c.abandoned) {
      boost::asio::io_context io;
      boost::asio::co_spawn(
          io, [&]() -> boost::asio::awaitable<void> { (void)co_await run_command(spec); },
          boost::asio::detached);
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!fs::exists(work / "started") && std::chrono::steady_clock::now() < deadline) {
        io.run_for(20ms);
      }
      ASSERT_TRUE(fs::exists(work / "started")) << c.name;
    } else {
      auto out = run_sync(run_command(spec));
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error().message(), "/bin/sh 执行超时") << c.name;
    }
    EXPECT_TRUE(wait_until([&] {
      return orvane::testing::live_processes_mentioning(marker).empty();
    })) << c.name
        << ": " << orvane::testing::live_processes_mentioning(marker).size()
        << " processes still run";
  }
}

// A confined program's whole tree is its run: a process it started that a
// signal nobody of the run sent ends (the kernel's OOM killer, an operator)
// fails the run as killed, although the program, a launcher, only exits with
// a status of its own and its complaint; and what it leaves running in the
// background, its output closed, ends with it.
TEST(ConfinedChild, ItsWholeTreeEndsWithItAndAKilledWorkerIsAKill) {
  expect_the_wall_of_this_run();
  orvane::testing::TempDir dir;
  const fs::path work = fs::canonical(dir.path());
  const std::string marker = "worker-" + work.filename().string();
  fs::copy_file("/usr/bin/sleep", work / marker);
  // Named in the scripts so that no shell's command line holds the marker.
  const std::string named = "./worker-''" + work.filename().string();
  const auto confined = [&work](std::string script) {
    auto spec = shell(std::move(script));
    spec.confinement = Confinement{.work_dir = work, .readable = {}};
    return spec;
  };

  std::thread killer([&marker] {
    std::vector<pid_t> workers;
    wait_until(
        [&] { return !(workers = orvane::testing::live_processes_mentioning(marker)).empty(); },
        20s);
    for (const pid_t pid : workers) ::kill(pid, SIGKILL);
  });
  auto launched = run_sync(run_command(
      confined("echo 'Warning: failed to launch javaldx' >&2; " + named + " 100 & wait $!")));
  killer.join();
  ASSERT_FALSE(launched);
  EXPECT_EQ(command_end_name(launched.error().end()), command_end_name(CommandEnd::killed))
      << launched.error().message();
  EXPECT_EQ(launched.error().code(), SIGKILL);

  auto left =
      run_sync(run_command(confined("(" + named + " 101 >/dev/null 2>&1 &); echo started")));
  ASSERT_TRUE(left) << left.error().message();
  EXPECT_EQ(left->stdout_text, "started");
  EXPECT_TRUE(wait_until([&] {
    return orvane::testing::live_processes_mentioning(marker).empty();
  })) << "a process of the run outlived it";
}

// Another's dead socket in the shared /tmp stays, whether a converter binds
// over it (which fails) and then removes it, or it is made there while the
// converter runs.
TEST(ConfinedChild, LeavesOthersSocketsInTmpAlone) {
  expect_the_wall_of_this_run();
  orvane::testing::TempDir dir;
  const fs::path work = fs::canonical(dir.path());
  const std::string unique = work.filename().string();
  const fs::path bound_over = fs::path("/tmp") / ("orvane-bound-over-" + unique);
  const fs::path made_meanwhile = fs::path("/tmp") / ("orvane-made-meanwhile-" + unique);
  ASSERT_TRUE(make_dead_socket(bound_over));
  // Made by another while the converter waits for it.
  std::thread other([&] {
    if (wait_until([&] { return fs::exists(work / "waiting"); }, 20s)) {
      make_dead_socket(made_meanwhile);
    }
    std::ofstream(work / "go") << "go";
  });
  auto spec = shell(
      "/usr/bin/python3 -c \"import os, socket\n"
      "try: socket.socket(socket.AF_UNIX).bind('" +
      bound_over.string() +
      "')\nexcept OSError: pass\n"
      "try: os.unlink('" +
      bound_over.string() +
      "'); print('removed')\nexcept OSError: print('kept')\"; "
      "touch waiting; for i in $(seq 400); do [ -e go ] && break; sleep 0.05; done");
  spec.confinement = Confinement{.work_dir = work, .readable = {}};
  auto out = run_sync(run_command(spec));
  other.join();
  ASSERT_TRUE(out) << out.error().message();
  // In the sandbox, /tmp is its own: the path there was free, and the socket
  // its own.
  EXPECT_EQ(out->stdout_text,
            sandbox_support().wall == ConfinementWall::sandbox ? "removed" : "kept");
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(bound_over)));
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(made_meanwhile)));
  fs::remove(bound_over);
  fs::remove(made_meanwhile);
}

// A confined child that outgrows its memory cap: the run says why, although
// the sandbox keeps the child's figures from its own exit.
TEST(ConfinedChild, AChildAtItsMemoryCapFailsForIt) {
  expect_the_wall_of_this_run();
  orvane::testing::TempDir dir;
  auto greedy = shell("/usr/bin/mawk 'BEGIN { for (i = 0; ; i++) a[i] = sprintf(\"%1000s\", i) }'");
  greedy.memory_limit = 64 * 1024 * 1024;
  greedy.confinement = Confinement{.work_dir = fs::canonical(dir.path()), .readable = {}};
  auto failed = run_sync(run_command(greedy));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "/bin/sh 超出内存限制");
}

// A confined program that orvane-confine cannot run (its interpreter is
// nowhere): the sandbox refused it, whether failure is allowed or not.
TEST(ConfinedChild, AProgramThatCannotBeRunInsideIsTheSandboxsFailure) {
  expect_the_wall_of_this_run();
  orvane::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "work");
  const fs::path program = root / "tool";
  std::ofstream(program) << "#!/nonexistent/interpreter\n";
  fs::permissions(program, fs::perms::owner_all);
  CommandSpec spec;
  spec.program = program;
  spec.confinement = Confinement{.work_dir = root / "work", .readable = {}};
  for (const bool allowed : {false, true}) {
    spec.allow_failure = allowed;
    auto out = run_sync(run_command(spec));
    ASSERT_FALSE(out) << out->stderr_text;
    EXPECT_EQ(command_end_name(out.error().end()), "sandbox_failed");
    EXPECT_EQ(out.error().message().rfind("orvane-confine: cannot run " + program.string(), 0), 0u)
        << out.error().message();
  }
}

// bubblewrap that can make no namespace any more (this test runs again in a
// user namespace that, once the sandbox was found working, may make no
// further ones): the run's sandbox failed, in bubblewrap's words.
TEST(ConfinedChild, ASandboxThatCannotStartIsNoAnswerOfTheProgram) {
  if (std::getenv("ORVANE_TEST_BREAK_SANDBOX") == nullptr) {
    if (std::getenv("ORVANE_TEST_EXPECTED_WALL") != nullptr) GTEST_SKIP() << "another inner run";
    if (sandbox_support().wall != ConfinementWall::sandbox) GTEST_SKIP() << "no sandbox here";
    const auto inner = orvane::testing::run_again_in_user_namespace(
        "ConfinedChild.ASandboxThatCannotStart*", "", {{"ORVANE_TEST_BREAK_SANDBOX", "1"}});
    if (!inner) GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ(inner->exit_status, 0) << inner->out << inner->err;
    EXPECT_TRUE(orvane::testing::passed_in(
        *inner, "ConfinedChild.ASandboxThatCannotStartIsNoAnswerOfTheProgram"))
        << inner->out;
    return;
  }
  ASSERT_EQ(sandbox_support().wall, ConfinementWall::sandbox) << sandbox_support().missing;
  ASSERT_TRUE(orvane::testing::forbid_new_user_namespaces());
  orvane::testing::TempDir dir;
  auto spec = shell("echo ran");
  spec.confinement = Confinement{.work_dir = fs::canonical(dir.path()), .readable = {}};
  auto out = run_sync(run_command(spec));
  ASSERT_FALSE(out) << out->stdout_text;
  EXPECT_EQ(command_end_name(out.error().end()), "sandbox_failed");
  EXPECT_EQ(out.error().message().rfind("bwrap: ", 0), 0u) << out.error().message();
}

// The machine without namespaces: bubblewrap cannot start, and the same
// holds with Landlock alone. This test program runs the tests above again
// in a user namespace that may make no further user or network namespaces.
TEST(ConfinedChild, TheSameHoldsWithLandlockAloneWhereTheSandboxCannotStart) {
  if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 4) {
    GTEST_SKIP() << "this kernel's Landlock cannot refuse TCP";
  }
  if (std::getenv("ORVANE_TEST_EXPECTED_WALL") != nullptr) GTEST_SKIP() << "the inner run";
  if (std::getenv("ORVANE_TEST_BREAK_SANDBOX") != nullptr) GTEST_SKIP() << "another inner run";
  const std::vector<std::string> tests = {"ReachesItsWorkFolderAndWhatItReadsAndNothingElse",
                                          "EndsWithEverythingItStartedWhenKilled",
                                          "AChildAtItsMemoryCapFailsForIt",
                                          "WithTheLibraryViewSeesOnlyTheProgramsAndWhatItIsGiven",
                                          "AProgramThatCannotBeRunInsideIsTheSandboxsFailure",
                                          "ItsWholeTreeEndsWithItAndAKilledWorkerIsAKill",
                                          "LeavesOthersSocketsInTmpAlone"};
  std::string filter;
  for (const auto& test : tests)
    filter += (filter.empty() ? "ConfinedChild." : ":ConfinedChild.") + test;
  const auto inner = orvane::testing::run_again_in_user_namespace(
      filter, std::string(orvane::testing::NO_NEW_NAMESPACES),
      {{"ORVANE_TEST_EXPECTED_WALL", "landlock"}});
  if (!inner) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(inner->exit_status, 0) << inner->out << inner->err;
  for (const auto& test : tests) {
    EXPECT_TRUE(orvane::testing::passed_in(*inner, "ConfinedChild." + test)) << inner->out;
  }
}

// The sandbox is built for an ordinary user too (with user namespaces that
// need no privilege): a run by root runs the tests above again as "nobody".
TEST(ConfinedChild, TheSameHoldsForAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "this run is an ordinary user's already";
  if (std::getenv("ORVANE_TEST_EXPECTED_WALL") != nullptr) GTEST_SKIP() << "the inner run";
  if (std::getenv("ORVANE_TEST_BREAK_SANDBOX") != nullptr) GTEST_SKIP() << "another inner run";
  orvane::testing::ChildOptions options;
  options.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                  fs::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=ConfinedChild.ReachesIts*:ConfinedChild.EndsWith*:"
                  "ConfinedChild.AChildAtItsMemoryCap*"};
  options.env = {{"ORVANE_TEST_EXPECTED_WALL", "sandbox"}, {"HOME", "/tmp"}};
  const auto inner = orvane::testing::run_child("/usr/bin/setpriv", options, 120s);
  EXPECT_EQ(inner.exit_status, 0) << inner.out << inner.err;
  for (const char* test :
       {"ReachesItsWorkFolderAndWhatItReadsAndNothingElse", "EndsWithEverythingItStartedWhenKilled",
        "AChildAtItsMemoryCapFailsForIt"}) {
    EXPECT_NE(inner.out.find(std::string("[       OK ] ConfinedChild.") + test), std::string::npos)
        << inner.out;
  }
}
#endif

TEST(CommandRunner, TreatsOutputBytes) {
  EXPECT_EQ(treat_command_output("\xE3\x80\x80 a\n\nb \n"), "a\n\nb");
  EXPECT_EQ(treat_command_output("\xFF"), "\xEF\xBF\xBD");
  EXPECT_EQ(treat_command_output(std::string(5, '\0')), std::string(5, '\0'));
}

}  // namespace
}  // namespace orvane::process

namespace orvane::process::detail {
namespace {

// The exit watch used where process descriptors are missing.
TEST(ExitNotifierThread, EndsItsStreamWhenTheChildExitsWithoutReapingIt) {
  CommandSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "sleep 0.3; exit 7"};
  auto child = spawn_child(spec);
  ASSERT_TRUE(child) << child.error().message();
  auto notifier = exit_notifier_thread(child->pid);
  ASSERT_TRUE(notifier);
  char byte = 0;
  EXPECT_EQ(::read(*notifier, &byte, 1), 0);  // blocks until the exit
  auto exit = reap_exited_child(child->pid);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(WIFEXITED(exit->status));
  EXPECT_EQ(WEXITSTATUS(exit->status), 7);
  for (int fd : {*notifier, child->exit_fd, child->out_fd, child->err_fd, child->report_fd}) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace orvane::process::detail
