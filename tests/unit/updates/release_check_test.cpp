// The release check's command lines and its reading of the download
// program's outcome, with a scripted runner and programs on a private PATH.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/run_sync.hpp"
#include "updates/release_check.hpp"

namespace orvane::updates {
namespace {

using testing::run_sync;
using testing::TempDir;

// A manifest that the decoder accepts, used wherever the download itself is to succeed. The
// artifact it names is not fetched in these tests.
const std::string kManifest =
    R"({"schemaVersion":1,"component":"vivo-server","version":"0.1.11",)"
    R"("releasedAt":"2025-01-02T03:04:05Z","artifacts":[{"name":"a","size":1,)"
    R"("sha256":")" +
    std::string(64, '0') + R"(","url":"https://x/a"}]})";

// A folder of stand-in entries named like the download programs.
struct ProgramDir {
  TempDir dir;
  // The mode is set with chmod after writing, because a file made by a stream gets its permissions
  // from the umask and no execute bit. The script's content is irrelevant: the scripted runner
  // answers in its place, so just the name and the mode matter to the search.
  void add(const std::string& name, mode_t mode) {
    const auto path = dir.path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
  }
  std::string path() const { return dir.path(); }
};

// Records the command it was given and answers with `outcome`.
struct ScriptedRunner {
  // Shared, because the check receives its own copy of the runner. The test can still see what was
  // recorded there.
  std::shared_ptr<std::vector<process::CommandSpec>> seen =
      std::make_shared<std::vector<process::CommandSpec>>();
  // Empty until a test sets it. A runner without an outcome must not be called, since reading the
  // empty optional is undefined; the tests that pass one also expect that nothing was run.
  std::shared_ptr<std::optional<process::CommandResult>> outcome =
      std::make_shared<std::optional<process::CommandResult>>();

  process::CommandRunner runner() const {
    // Copies the two pointers instead of capturing this, so the runner does not depend on the
    // ScriptedRunner's lifetime. The captures live in the closure, not in the coroutine, so the
    // CommandRunner has to outlive the awaitable it returned.
    return [seen = seen, outcome = outcome](
               process::CommandSpec spec) -> boost::asio::awaitable<process::CommandResult> {
      seen->push_back(spec);
      // One star for the shared pointer, one for the optional. The answer is copied, so a single
      // outcome serves several runs.
      co_return **outcome;
    };
  }
  void succeed(std::string out) { *outcome = process::CommandOutput{std::move(out), "", true}; }
  // A program that ran and failed is still a CommandOutput, with its success flag false. A run
  // that was cut off or did not start is a CommandFailure, which the failure test sets by hand.
  void fail_with(std::string err) { *outcome = process::CommandOutput{"", std::move(err), false}; }
};

// Blocks until the check is done. The default address is not contacted, because the runner starts
// no program.
Result<ReleaseManifest> check(const std::string& search_path, const ScriptedRunner& runner,
                              std::string url = "http://127.0.0.1:1/m.json") {
  ReleaseCheck check{std::move(url), search_path, RELEASE_CHECK_TIME_LIMIT, runner.runner()};
  return run_sync(check_release(std::move(check)));
}

// The text of a refused check; "(read)" when the manifest was read.
std::string refusal(const Result<ReleaseManifest>& read) {
  // Asking a successful result for its error would be wrong use, so a manifest that was read by
  // mistake shows up as a plain text mismatch.
  return read.ok() ? std::string("(read)") : read.error().message();
}

TEST(ReleaseCheck, QueryKeyJoinsAnyQueryTheUrlHas) {
  // The 999 milliseconds are dropped, not rounded up: the key holds 1700000000. A bare "?" at the
  // end already counts as a query, so "&" follows it.
  const Timestamp at{1700000000, 999000000};
  EXPECT_EQ(manifest_query_url("https://h/m.json", at), "https://h/m.json?checkedAt=1700000000");
  EXPECT_EQ(manifest_query_url("https://h/m.json?a=1", at),
            "https://h/m.json?a=1&checkedAt=1700000000");
  EXPECT_EQ(manifest_query_url("https://h/m.json?", at), "https://h/m.json?&checkedAt=1700000000");
}

TEST(ReleaseCheck, RunsCurlFoundOnTheSearchPath) {
  ProgramDir programs;
  programs.add("curl", 0755);
  programs.add("wget", 0755);
  ScriptedRunner runner;
  runner.succeed(kManifest);
  // The first folder does not exist and has to be skipped, not end the search.
  const auto read = check("/nonexistent:" + programs.path(), runner, "https://h/m.json?a=1");
  ASSERT_TRUE(read.ok()) << read.error().report();
  EXPECT_EQ(read->version, "0.1.11");
  ASSERT_EQ(runner.seen->size(), 1u);
  const auto& spec = runner.seen->front();
  EXPECT_EQ(spec.program, programs.path() + "/curl");
  // The value of checkedAt is the current time, so the comparison stops before it.
  EXPECT_TRUE(spec.args.back().starts_with("https://h/m.json?a=1&checkedAt=")) << spec.args.back();
  EXPECT_TRUE(spec.allow_failure);
  EXPECT_TRUE(spec.raw_stdout);
  EXPECT_EQ(spec.timeout, RELEASE_CHECK_TIME_LIMIT);
}

// Redirects may keep or raise the scheme, never lower it; wget cannot be
// told so and follows none from an https address.
TEST(ReleaseCheck, TheManifestAddressesSchemeDecidesWhichRedirectsAreFollowed) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string url;
    Args curl;
    Args wget;
  };
  // The "12" is RELEASE_CHECK_TIME_LIMIT in seconds, handed to curl as --max-time and to wget as
  // -T; changing the limit means changing these lists. For an http address curl may follow to http
  // or https, for an https address to https alone.
  const Case cases[] = {
      {"https://h/m.json",
       {"--fail", "--location", "--proto-redir", "=https", "--silent", "--show-error", "--max-time",
        "12"},
       {"-nv", "--max-redirect=0", "-T", "12", "-O", "-"}},
      {"http://h/m.json",
       {"--fail", "--location", "--proto-redir", "=http,https", "--silent", "--show-error",
        "--max-time", "12"},
       {"-nv", "-T", "12", "-O", "-"}},
  };
  for (const auto& c : cases) {
    for (const bool with_curl : {true, false}) {
      ProgramDir programs;
      if (with_curl) programs.add("curl", 0755);
      // wget is there in both rounds, so the round with curl also shows that curl is preferred.
      programs.add("wget", 0755);
      ScriptedRunner runner;
      runner.succeed(kManifest);
      ASSERT_TRUE(check(programs.path(), runner, c.url).ok()) << c.url;
      ASSERT_EQ(runner.seen->size(), 1u);
      const auto& spec = runner.seen->front();
      EXPECT_EQ(spec.program, programs.path() + (with_curl ? "/curl" : "/wget"));
      // The last argument is the address with its changing time, so it is left out here and
      // checked by its beginning below.
      EXPECT_EQ(Args(spec.args.begin(), spec.args.end() - 1), with_curl ? c.curl : c.wget) << c.url;
      EXPECT_TRUE(spec.args.back().starts_with(c.url + "?checkedAt=")) << spec.args.back();
      // wget speaks the C locale, so that its reports can be recognised.
      EXPECT_EQ(spec.env, (with_curl ? decltype(spec.env){} : decltype(spec.env){{"LC_ALL", "C"}}));
    }
  }
}

TEST(ReleaseCheck, FallsBackToWgetOnlyWhenCurlIsMissing) {
  ProgramDir programs;
  programs.add("wget", 0755);
  ScriptedRunner runner;
  runner.succeed(kManifest);
  ASSERT_TRUE(check(programs.path(), runner).ok());
  ASSERT_EQ(runner.seen->size(), 1u);
  EXPECT_EQ(runner.seen->front().program, programs.path() + "/wget");

  // A curl that is there but cannot run is no reason to try wget.
  ProgramDir broken;
  // Mode 0644 makes curl present but not executable. The search stops at it, and the message does
  // not suggest installing a program.
  broken.add("curl", 0644);
  broken.add("wget", 0755);
  ScriptedRunner unused;
  // The refusal comes before the runner is called; this one has no outcome to give.
  EXPECT_EQ(check(broken.path(), unused).error().message(), "无法启动发布版本检查");
  EXPECT_TRUE(unused.seen->empty());

  ProgramDir neither;
  // For wget the same mode counts as missing, and with no curl either, the message asks for one of
  // the two to be installed.
  neither.add("wget", 0644);
  EXPECT_EQ(check(neither.path(), unused).error().message(),
            "无法启动发布版本检查；请安装 curl 或 wget");
  EXPECT_TRUE(unused.seen->empty());
}

TEST(ReleaseCheck, ReportsTheDownloadProgramsOwnFailure) {
  ProgramDir programs;
  programs.add("curl", 0755);
  programs.add("wget", 0755);
  ScriptedRunner runner;

  runner.fail_with("curl: (22) The requested URL returned error: 404");
  EXPECT_EQ(check(programs.path(), runner).error().message(),
            "无法连接 Orvane 发布服务：curl: (22) The requested URL returned error: 404");
  // With nothing on stderr, the fixed beginning stands alone with its colon.
  runner.fail_with("");
  EXPECT_EQ(check(programs.path(), runner).error().message(), "无法连接 Orvane 发布服务：");

  // How the run ended decides, not what its message reads like.
  const std::string curl = programs.path() + "/curl";
  struct Ending {
    Error error;
    process::CommandEnd end;
    const char* said;
  };
  // The same text, "执行超时", is a timeout under time_limit but a failed start under not_started and
  // sandbox_failed. In the other direction "timed out" under time_limit gives the standard
  // sentence, so the sentence is made from the program's short name and not from the error's text.
  const std::vector<Ending> endings = {
      {Error(curl + " 执行超时"), process::CommandEnd::time_limit,
       "无法连接 Orvane 发布服务：curl 执行超时"},
      {Error("timed out"), process::CommandEnd::time_limit,
       "无法连接 Orvane 发布服务：curl 执行超时"},
      {Error(curl + " 执行超时"), process::CommandEnd::not_started, "无法启动发布版本检查"},
      {Error("无法启动 " + curl).caused_by("Permission denied"), process::CommandEnd::not_started,
       "无法启动发布版本检查"},
      {Error(curl + " 执行超时"), process::CommandEnd::sandbox_failed, "无法启动发布版本检查"},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.error.message() + " / " +
                 std::string(process::command_end_name(ending.end)));
    *runner.outcome = process::CommandResult(process::CommandFailure(ending.error, ending.end));
    EXPECT_EQ(check(programs.path(), runner).error().message(), ending.said);
  }

  // The program succeeded, so the complaint is about the manifest and not about the connection.
  runner.succeed("not json");
  EXPECT_EQ(check(programs.path(), runner).error().message(), "发布清单格式无效");

  // Output past what the runner keeps is never read as a whole manifest.
  auto cut = process::CommandOutput{kManifest, "", true};
  // The text is a complete, valid manifest, so the flag alone must cause the refusal.
  cut.stdout_cut = true;
  *runner.outcome = cut;
  EXPECT_EQ(refusal(check(programs.path(), runner)), "发布清单格式无效");
}

TEST(ReleaseCheck, WgetsRefusedRedirectIsSaidInWords) {
  ProgramDir programs;
  programs.add("wget", 0755);
  ScriptedRunner runner;
  // wget's report when it meets a redirect under --max-redirect=0, which is passed for https
  // addresses. The match depends on the English wording, hence LC_ALL=C for wget.
  runner.fail_with("0 redirections exceeded.");
  EXPECT_EQ(refusal(check(programs.path(), runner, "https://h/m.json")),
            "无法连接 Orvane 发布服务：发布服务要求重定向；只有 wget 时不跟随 https 地址的重定向，"
            "请安装 curl");
  // From an http address wget follows redirects: too many is its own report.
  runner.fail_with("20 redirections exceeded.");
  // The count makes the difference: 20 is not the refused first redirect, so wget's own words are
  // passed on and curl is not suggested.
  EXPECT_EQ(refusal(check(programs.path(), runner, "http://h/m.json")),
            "无法连接 Orvane 发布服务：20 redirections exceeded.");
}

}  // namespace
}  // namespace orvane::updates
