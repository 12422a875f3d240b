// The release check with the real curl (and wget) against a manifest server
// on the loopback interface.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

// A refused check: its text is `error`, or begins with it when it ends in "…".
void expect_refused(const Result<ReleaseManifest>& read, const std::string& error) {
  if (read.ok()) {
    ADD_FAILURE() << "read the manifest of " << read->version;
    return;
  }
  if (error.ends_with("…")) {
    const std::string prefix = error.substr(0, error.size() - std::string("…").size());
    EXPECT_TRUE(read.error().message().starts_with(prefix)) << read.error().message();
  } else {
    EXPECT_EQ(read.error().message(), error);
  }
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
      // Only JSON white space may surround the manifest.
      {"form-feed", {200, {}, "\f" + manifest_of("0.1.11")}, "发布清单格式无效"},
      {"no-break-space", {200, {}, manifest_of("0.1.11") + "\xC2\xA0"}, "发布清单格式无效"},
      {"ideographic-space",
       {200, {}, "\xE3\x80\x80" + manifest_of("0.1.11") + "\xE3\x80\x80"},
       "发布清单格式无效"},
      // More than the runner keeps is never read as if it were all: here
      // what lies past the cut would make it a valid document.
      {"past-the-cut",
       {200, {}, manifest_of("0.1.11") + std::string(3 * 1024 * 1024, '\n')},
       "发布清单格式无效"},
      {"garbage-past-the-cut",
       {200, {}, manifest_of("0.1.11") + std::string(3 * 1024 * 1024, ' ') + "<html>"},
       "发布清单格式无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer("/" + c.name, c.answer);
    expect_refused(fetch(server.url("/" + c.name)), c.error);
  }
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

// A folder that holds only a link to one download program, as a search path.
struct OnlyProgram {
  explicit OnlyProgram(const std::string& name) {
    std::filesystem::create_symlink("/usr/bin/" + name, bin.path() + "/" + name);
  }
  testing::TempDir bin;
};

// Sets an environment variable for the download programs while it lives.
struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

TEST(ReleaseCheckOverHttp, WgetServesWhenCurlIsMissing) {
  OnlyProgram wget("wget");
  HttpStub server;
  server.answer("/m.json", StubAnswer{200, {}, manifest_of("0.1.11")});
  const auto read = fetch(server.url("/m.json"), RELEASE_CHECK_TIME_LIMIT, wget.bin.path());
  ASSERT_TRUE(read.ok()) << read.error().report();
  EXPECT_EQ(read->version, "0.1.11");

  // Its failures are reported in its own words.
  const auto missing = fetch(server.url("/missing"), RELEASE_CHECK_TIME_LIMIT, wget.bin.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("无法连接 Orvane 发布服务："));
  EXPECT_NE(missing.error().message().find("404"), std::string::npos) << missing.error().message();

  testing::TempDir empty;
  EXPECT_EQ(fetch(server.url("/m.json"), RELEASE_CHECK_TIME_LIMIT, empty.path()).error().message(),
            "无法启动发布版本检查；请安装 curl 或 wget");
}

// Redirects that keep or raise the scheme are followed, a step from https
// down to http never is; wget, which cannot be told so, follows none from an
// https address and says why.
TEST(ReleaseCheckOverHttp, RedirectsAreFollowedOnlyWhereTheSchemeStaysOrRises) {
  HttpStub plain;
  HttpStub tls(testing::StubScheme::https);
  // The programs trust the https stub's own certificate.
  testing::TempDir config;
  const std::string wgetrc = config.path() + "/wgetrc";
  std::ofstream(wgetrc) << "ca_certificate = " << tls.certificate() << "\n";
  const ScopedEnv curl_trust("CURL_CA_BUNDLE", tls.certificate());
  const ScopedEnv wget_trust("WGETRC", wgetrc);

  for (HttpStub* stub : {&plain, &tls}) {
    stub->answer("/m.json", StubAnswer{200, {}, manifest_of("0.1.11")});
    stub->answer("/to-http", StubAnswer{302, {{"Location", plain.url("/m.json")}}, ""});
    stub->answer("/to-https", StubAnswer{302, {{"Location", tls.url("/m.json")}}, ""});
  }
  const std::string refused_by_wget =
      "无法连接 Orvane 发布服务：发布服务要求重定向；只有 wget 时不跟随 https 地址的重定向，"
      "请安装 curl";
  struct Case {
    const char* program;
    std::string url;
    std::string error;  // "" when the manifest is read; else the text, or its start before "…"
  };
  const Case cases[] = {
      {"curl", plain.url("/to-http"), ""},
      {"curl", plain.url("/to-https"), ""},
      {"curl", tls.url("/m.json"), ""},
      {"curl", tls.url("/to-https"), ""},
      {"curl", tls.url("/to-http"), "无法连接 Orvane 发布服务：curl: …"},
      {"wget", plain.url("/to-http"), ""},
      {"wget", plain.url("/to-https"), ""},
      {"wget", tls.url("/m.json"), ""},
      {"wget", tls.url("/to-https"), refused_by_wget},
      {"wget", tls.url("/to-http"), refused_by_wget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.url);
    const std::size_t plain_reads = plain.targets().size();
    OnlyProgram program(c.program);
    const auto read = fetch(c.url, RELEASE_CHECK_TIME_LIMIT, program.bin.path());
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << read.error().report();
      continue;
    }
    expect_refused(read, c.error);
    // Nothing was asked of the plain address after the https one.
    const auto targets = plain.targets();
    EXPECT_EQ(targets.size(), plain_reads) << targets.back();
  }
}

}  // namespace
}  // namespace orvane::updates
