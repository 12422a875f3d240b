// The release check's command lines and its reading of the download
// program's outcome, with a scripted runner and programs on a private PATH.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/run_sync.hpp"
#include "updates/release_check.hpp"

namespace orvane::updates {
namespace {

using testing::run_sync;
using testing::TempDir;

const std::string kManifest =
    R"({"schemaVersion":1,"component":"vivo-server","version":"0.1.11",)"
    R"("releasedAt":"2025-01-02T03:04:05Z","artifacts":[{"name":"a","size":1,)"
    R"("sha256":")" +
    std::string(64, '0') + R"(","url":"https://x/a"}]})";

// A folder of stand-in entries named like the download programs.
struct ProgramDir {
  TempDir dir;
  void add(const std::string& name, mode_t mode) {
    const auto path = dir.path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
  }
  std::string path() const { return dir.path(); }
};

// Records the command it was given and answers with `outcome`.
struct ScriptedRunner {
  std::shared_ptr<std::vector<process::CommandSpec>> seen =
      std::make_shared<std::vector<process::CommandSpec>>();
  std::shared_ptr<std::optional<Result<process::CommandOutput>>> outcome =
      std::make_shared<std::optional<Result<process::CommandOutput>>>();

  process::CommandRunner runner() const {
    return
        [seen = seen, outcome = outcome](
            process::CommandSpec spec) -> boost::asio::awaitable<Result<process::CommandOutput>> {
          seen->push_back(spec);
          co_return **outcome;
        };
  }
  void succeed(std::string out) { *outcome = process::CommandOutput{std::move(out), "", true}; }
  void fail_with(std::string err) { *outcome = process::CommandOutput{"", std::move(err), false}; }
  void error(Error e) { *outcome = Result<process::CommandOutput>(std::move(e)); }
};

Result<ReleaseManifest> check(const std::string& search_path, const ScriptedRunner& runner,
                              std::string url = "http://127.0.0.1:1/m.json") {
  ReleaseCheck check{std::move(url), search_path, RELEASE_CHECK_TIME_LIMIT, runner.runner()};
  return run_sync(check_release(std::move(check)));
}

TEST(ReleaseCheck, QueryKeyJoinsAnyQueryTheUrlHas) {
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
  const auto read = check("/nonexistent:" + programs.path(), runner, "https://h/m.json?a=1");
  ASSERT_TRUE(read.ok()) << read.error().report();
  EXPECT_EQ(read->version, "0.1.11");
  ASSERT_EQ(runner.seen->size(), 1u);
  const auto& spec = runner.seen->front();
  EXPECT_EQ(spec.program, programs.path() + "/curl");
  ASSERT_EQ(spec.args.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(spec.args.begin(), spec.args.end() - 1),
            (std::vector<std::string>{"--fail", "--location", "--proto-redir", "=https", "--silent",
                                      "--show-error", "--max-time", "12"}));
  EXPECT_TRUE(spec.args.back().starts_with("https://h/m.json?a=1&checkedAt=")) << spec.args.back();
  EXPECT_TRUE(spec.allow_failure);
  EXPECT_EQ(spec.timeout, RELEASE_CHECK_TIME_LIMIT);
}

TEST(ReleaseCheck, FallsBackToWgetOnlyWhenCurlIsMissing) {
  ProgramDir programs;
  programs.add("wget", 0755);
  ScriptedRunner runner;
  runner.succeed(kManifest);
  ASSERT_TRUE(check(programs.path(), runner).ok());
  ASSERT_EQ(runner.seen->size(), 1u);
  const auto& spec = runner.seen->front();
  EXPECT_EQ(spec.program, programs.path() + "/wget");
  ASSERT_EQ(spec.args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(spec.args.begin(), spec.args.end() - 1),
            (std::vector<std::string>{"-q", "--max-redirect=0", "-T", "12", "-O", "-"}));
  EXPECT_TRUE(spec.args.back().starts_with("http://127.0.0.1:1/m.json?checkedAt="));

  // A curl that is there but cannot run is no reason to try wget.
  ProgramDir broken;
  broken.add("curl", 0644);
  broken.add("wget", 0755);
  ScriptedRunner unused;
  EXPECT_EQ(check(broken.path(), unused).error().message(), "无法启动发布版本检查");
  EXPECT_TRUE(unused.seen->empty());

  ProgramDir neither;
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
  runner.fail_with("");
  EXPECT_EQ(check(programs.path(), runner).error().message(), "无法连接 Orvane 发布服务：");

  runner.error(Error(programs.path() + "/curl 执行超时"));
  EXPECT_EQ(check(programs.path(), runner).error().message(),
            "无法连接 Orvane 发布服务：curl 执行超时");
  runner.error(Error("无法启动 " + programs.path() + "/curl").caused_by("Permission denied"));
  EXPECT_EQ(check(programs.path(), runner).error().message(), "无法启动发布版本检查");

  runner.succeed("not json");
  EXPECT_EQ(check(programs.path(), runner).error().message(), "发布清单格式无效");
}

}  // namespace
}  // namespace orvane::updates
