// The command runner against real child processes.
#include "process/command_runner.hpp"

#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/landlock.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// What a confined child reaches: its work folder, what it is given to read,
// the system's programs; not a file beside them, not another folder, not the
// network, not the server's /proc or environment.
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

// The machine without namespaces: bubblewrap cannot start, and the same
// holds with Landlock alone. This test program runs the tests above again
// in a user namespace that may make no further user or network namespaces.
TEST(ConfinedChild, TheSameHoldsWithLandlockAloneWhereTheSandboxCannotStart) {
  if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 4) {
    GTEST_SKIP() << "this kernel's Landlock cannot refuse TCP";
  }
  if (std::getenv("ORVANE_TEST_EXPECTED_WALL") != nullptr) GTEST_SKIP() << "the inner run";
  orvane::testing::ChildOptions options;
  options.args = {"-U", "-r", "true"};
  if (orvane::testing::run_child("/usr/bin/unshare", options).exit_status != 0) {
    GTEST_SKIP() << "no user namespaces here";
  }
  options.args = {"-U",
                  "-r",
                  "sh",
                  "-c",
                  "echo 0 > /proc/sys/user/max_user_namespaces && "
                  "echo 0 > /proc/sys/user/max_net_namespaces && exec \"$0\" \"$@\"",
                  fs::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=ConfinedChild.ReachesIts*:ConfinedChild.EndsWith*:"
                  "ConfinedChild.AChildAtItsMemoryCap*:ConfinedChild.WithTheLibraryView*"};
  options.env = {{"ORVANE_TEST_EXPECTED_WALL", "landlock"}};
  const auto inner = orvane::testing::run_child("/usr/bin/unshare", options, 120s);
  EXPECT_EQ(inner.exit_status, 0) << inner.out << inner.err;
  for (const char* test :
       {"ReachesItsWorkFolderAndWhatItReadsAndNothingElse", "EndsWithEverythingItStartedWhenKilled",
        "AChildAtItsMemoryCapFailsForIt",
        "WithTheLibraryViewSeesOnlyTheProgramsAndWhatItIsGiven"}) {
    EXPECT_NE(inner.out.find(std::string("[       OK ] ConfinedChild.") + test), std::string::npos)
        << inner.out;
  }
}

// The sandbox is built for an ordinary user too (with user namespaces that
// need no privilege): a run by root runs the tests above again as "nobody".
TEST(ConfinedChild, TheSameHoldsForAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "this run is an ordinary user's already";
  if (std::getenv("ORVANE_TEST_EXPECTED_WALL") != nullptr) GTEST_SKIP() << "the inner run";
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
  for (int fd : {*notifier, child->exit_fd, child->out_fd, child->err_fd, child->peak_fd}) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace orvane::process::detail
