// The release check with the real curl (and wget) against a manifest server
// on the loopback interface.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/http_stub.hpp"
#include "support/run_sync.hpp"
#include "updates/release_check.hpp"
#include "updates/version.hpp"

namespace orvane::updates {
namespace {

using testing::HttpStub;
using testing::run_sync;
using testing::StubAnswer;

std::string manifest_of(std::string_view version, std::string_view url = "https://x/p.tar.gz") {
  return std::string(R"({"schemaVersion":1,"component":"vivo-server","version":")") +
         std::string(version) +
         R"(","releasedAt":"2025-01-02T03:04:05Z","artifacts":[{"name":"orvane-edge-server-darwin-x86_64.tar.gz","size":10,"sha256":")" +
         std::string(64, 'b') + R"(","url":")" + std::string(url) + R"("}]})";
}

Result<ReleaseManifest> fetch(const std::string& url,
                              std::chrono::nanoseconds limit = RELEASE_CHECK_TIME_LIMIT,
                              std::string search_path = default_search_path()) {
  ReleaseCheck check{url, std::move(search_path), limit, process::default_command_runner()};
  return run_sync(check_release(std::move(check)));
}

TEST(ReleaseCheckOverHttp, ReadsNewerSameAndOlderReleases) {
  HttpStub server;
  const std::pair<const char*, bool> releases[] = {
      {"0.1.11", true}, {"0.1.10", false}, {"0.0.9", false}};
  for (const auto& [version, newer] : releases) {
    const std::string path = std::string("/") + version + "/manifest.json";
    server.answer(path, StubAnswer{200, {}, "\n" + manifest_of(version) + "\n"});
    const auto read = fetch(server.url(path));
    ASSERT_TRUE(read.ok()) << read.error().report();
    EXPECT_EQ(read->version, version);
    EXPECT_EQ(*update_available(read->version), newer) << version;
  }
  for (const auto& target : server.targets()) {
    EXPECT_NE(target.find("/manifest.json?checkedAt="), std::string::npos) << target;
  }
}

TEST(ReleaseCheckOverHttp, RefusesBrokenManifestsAndBadAnswers) {
  HttpStub server;
  std::string huge = manifest_of("0.1.11");
  huge.insert(huge.size() - 1, R"(,"padding":")" + std::string(3 * 1024 * 1024, 'x') + "\"");
  struct Case {
    std::string name;
    StubAnswer answer;
    std::string error;  // the whole text, or its beginning when it ends in "…"
  };
  const Case cases[] = {
      {"huge", {200, {}, huge}, "发布清单格式无效"},
      {"html", {200, {}, "<html>bad gateway</html>"}, "发布清单格式无效"},
      {"duplicate",
       {200, {}, R"({"version":"0.1.11",)" + manifest_of("0.1.11").substr(1)},
       "发布清单格式无效"},
      {"types", {200, {}, R"({"schemaVersion":"1"})"}, "发布清单格式无效"},
      {"http-artifact",
       {200, {}, manifest_of("0.1.11", "http://x/p.tar.gz")},
       "发布清单包含无效安装包"},
      {"missing", {404, {}, "no"}, "无法连接 Orvane 发布服务：curl: (22) …"},
      {"to-http",
       {302, {{"Location", server.url("/same/manifest.json")}}, ""},
       "无法连接 Orvane 发布服务：curl: …"},
  };
  server.answer("/same/manifest.json", StubAnswer{200, {}, manifest_of("0.1.11")});
  for (const auto& c : cases) {
    server.answer("/" + c.name, c.answer);
    const auto read = fetch(server.url("/" + c.name));
    ASSERT_FALSE(read.ok()) << c.name;
    if (c.error.ends_with("…")) {
      const std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(read.error().message().starts_with(prefix))
          << c.name << ": " << read.error().message();
    } else {
      EXPECT_EQ(read.error().message(), c.error) << c.name;
    }
  }
  // The redirect to plain http was not followed.
  for (const auto& target : server.targets()) EXPECT_FALSE(target.starts_with("/same")) << target;
}

TEST(ReleaseCheckOverHttp, AServerThatNeverAnswersEndsAtTheTimeLimit) {
  HttpStub server;
  server.answer("/silent", StubAnswer{200, {}, "", true});
  const auto started = std::chrono::steady_clock::now();
  const auto read = fetch(server.url("/silent"), std::chrono::milliseconds(500));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "无法连接 Orvane 发布服务：curl 执行超时");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(ReleaseCheckOverHttp, WgetServesWhenCurlIsMissing) {
  const auto wget = std::filesystem::path("/usr/bin/wget");
  if (!std::filesystem::exists(wget)) GTEST_SKIP() << "wget is not installed";
  testing::TempDir bin;
  std::filesystem::create_symlink(wget, bin.path() + "/wget");
  HttpStub server;
  server.answer("/m.json", StubAnswer{200, {}, manifest_of("0.1.11")});
  server.answer("/moved", StubAnswer{302, {{"Location", server.url("/m.json")}}, ""});

  const auto read = fetch(server.url("/m.json"), RELEASE_CHECK_TIME_LIMIT, bin.path());
  ASSERT_TRUE(read.ok()) << read.error().report();
  EXPECT_EQ(read->version, "0.1.11");
  const auto moved = fetch(server.url("/moved"), RELEASE_CHECK_TIME_LIMIT, bin.path());
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(moved.error().message().starts_with("无法连接 Orvane 发布服务："));

  testing::TempDir empty;
  EXPECT_EQ(fetch(server.url("/m.json"), RELEASE_CHECK_TIME_LIMIT, empty.path()).error().message(),
            "无法启动发布版本检查；请安装 curl 或 wget");
}

}  // namespace
}  // namespace orvane::updates
