// Update status and the upgrade hand-over over loopback: the manifest from a
// loopback stub server, our job launcher, and a stand-in control program that
// writes its arguments into the update log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "integration/api_system/system_server.hpp"
#include "runtime/update_config.hpp"
#include "support/http_stub.hpp"

namespace orvane::api::testing {
namespace {

// The tests drive the administrator's update routes over HTTP and compare status codes and the
// exact Chinese messages. The fixture gives the server an UpdateConfig that names the stub's
// manifest URL, a small control script, a launcher and a log path. A status request only reads the
// manifest, while an install also checks the wanted version against it and has the launcher start
// the script. The update state is shared between successive configs, so what one install leaves
// behind decides how the next is answered.
std::string manifest(const std::string& version, const std::string& url = "https://d.example/p") {
  // Sixty-four letters a have the length and alphabet of a hex SHA-256, so the version and the URL
  // are the only parts that vary between cases.
  return R"({"schemaVersion":1,"component":"vivo-server","version":")" + version +
         R"(","releasedAt":"2025-02-03T04:05:06Z","artifacts":[{"name":"orvane-edge-server-darwin-x86_64.tar.gz","size":10,"sha256":")" +
         std::string(64, 'a') + R"(","url":")" + url + R"("}]})";
}

// A file that does not exist yet reads as an empty string, which lets a caller poll for the log
// before anything has written it.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Updates : public SystemServer {
 protected:
  // The device, the control script and the config are all in place before start(), so the first
  // request already finds them.
  void SetUp() override {
    SystemServer::SetUp();
    insert_admin_session(admin_, now_utc() + std::chrono::hours(1));
    device_ = "device-token-0123456789";
    insert_device(device_);
    control_ = dir_ / "orvane-edge-ctl";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is made executable. It prints its arguments on standard output, joined by
    // blanks.
    std::ofstream(control_) << "#!/bin/sh\necho \"control: $*\"\n";
    ::chmod(control_.c_str(), 0755);
    use_launcher(ORVANE_JOB_LAUNCHER);
    start();
  }

  // Tests also call this while the server runs, to swap the launcher between two installs.
  void use_launcher(const std::filesystem::path& launcher) {
    // A new config is built each time, but it takes over the update_state of the one before. With
    // a fresh state, a flag left behind by a failed start would vanish at the swap and go
    // unnoticed.
    config_ = std::make_shared<runtime::UpdateConfig>(runtime::UpdateConfig{
        stub_.url("/latest/manifest.json"), control_, launcher, dir_ / "data/logs/update.log",
        config_ ? config_->update_state
                : std::make_shared<runtime::AsyncLocked<runtime::UpdateState>>()});
    state_->updates = config_;
  }

  void serve_manifest(const std::string& body) {
    stub_.answer("/latest/manifest.json", {200, {}, body});
  }

  // The version is pasted into the JSON unescaped, so a backslash followed by n in it reaches the
  // server as a real newline.
  Answer install(const std::string& version) {
    return request("POST", "/api/admin/update/install", admin_cookie(admin_),
                   R"({"targetVersion":")" + version + R"("})");
  }

  orvane::testing::HttpStub stub_;
  std::string admin_ = "admin-session-0123456789";
  std::string device_;
  std::filesystem::path control_;
  std::shared_ptr<runtime::UpdateConfig> config_;
};

TEST_F(Updates, StatusAgainstTheReleaseManifest) {
  struct Case {
    std::string manifest;
    int status;
    // Left empty when only the status is compared, as for the older release 0.0.99.
    std::string body;
  };
  // A newer, an equal and an older release come first. Then follow text that is not JSON, a
  // download URL with plain http, and two manifests run together, which begin as valid JSON but
  // have more text after it.
  const Case cases[] = {
      {manifest("0.1.11"), 200,
       R"({"currentVersion":"0.1.10","latestVersion":"0.1.11","updateAvailable":true,"installSupported":true,"state":"available","releasedAt":"2025-02-03T04:05:06Z","message":"可以直接安装，打印历史和配对数据会保留"})"},
      {manifest("0.1.10"), 200,
       R"({"currentVersion":"0.1.10","latestVersion":"0.1.10","updateAvailable":false,"installSupported":true,"state":"current","releasedAt":"2025-02-03T04:05:06Z","message":"当前已是最新版本"})"},
      {manifest("0.0.99"), 200, ""},
      {"not json", 502, R"({"error":"检查更新失败：发布清单格式无效"})"},
      {manifest("0.1.11", "http://d.example/p"), 502,
       R"({"error":"检查更新失败：发布清单包含无效安装包"})"},
      {manifest("0.1.11") + manifest("0.1.11"), 502,
       R"({"error":"检查更新失败：发布清单格式无效"})"},
  };
  for (const auto& c : cases) {
    serve_manifest(c.manifest);
    const Answer answer = request("GET", "/api/admin/update", admin_cookie(admin_));
    EXPECT_EQ(answer.status, c.status) << c.manifest;
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body) << c.manifest;
    }
  }
  // The last target belongs to the last case. Only the part before the checkedAt value is
  // compared, because the value itself is not known here.
  const std::string target = stub_.targets().back();
  EXPECT_TRUE(target.starts_with("/latest/manifest.json?checkedAt=")) << target;

  // Only the administrator's session cookie is read.
  EXPECT_EQ(request("GET", "/api/admin/update", bearer(device_)).status, 401);
  EXPECT_EQ(request("GET", "/api/admin/update", device_cookie(device_)).status, 401);
}

TEST_F(Updates, HandOverOnceAndRefuseASecondInstall) {
  serve_manifest(manifest("0.1.11"));
  const struct {
    std::string version;
    int status;
    std::string body;
  } refusals[] = {
      {"v0.1.11", 400, ""},
      {"0.1.11\\n", 400, ""},
      {"0.1.12", 409, R"({"error":"目标版本已经变化，请重新检查更新"})"},
  };
  // The refusals run before the accepted install, since a running upgrade has a 409 of its own. No
  // status request comes first either, so the install itself must find that 0.1.12 is not the
  // 0.1.11 on offer.
  for (const auto& r : refusals) {
    const Answer answer = install(r.version);
    EXPECT_EQ(answer.status, r.status) << r.version;
    if (!r.body.empty()) {
      EXPECT_EQ(answer.body, r.body);
    }
  }

  const Answer accepted = install("0.1.11");
  ASSERT_EQ(accepted.status, 202) << accepted.body;
  EXPECT_EQ(
      accepted.body,
      R"({"accepted":true,"targetVersion":"0.1.11","message":"升级任务已启动，服务即将重新连接"})");
  const auto log = dir_ / "data/logs/update.log";
  EXPECT_TRUE(
      eventually([&] { return read_file(log).find("control: upgrade") != std::string::npos; }));
  // The whole log is compared, so a line from one of the refused attempts, or a second run of the
  // script, would fail here.
  EXPECT_EQ(read_file(log), "control: upgrade --version 0.1.11 --json\n");

  const Answer second = install("0.1.11");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, R"({"error":"升级任务已经在执行"})");
  // The state stays at installing after the hand-over, which is why the same valid version is
  // refused the second time.
  const Json status = Json::parse(request("GET", "/api/admin/update", admin_cookie(admin_)).body);
  EXPECT_EQ(status["state"], "installing");
}

// All installs here share one update state. If a failed start left it at installing, the next
// attempt would get the 409 for a running upgrade instead of the 502 or 202 expected below.
TEST_F(Updates, AFailedStartClearsTheFlag) {
  serve_manifest(manifest("0.1.11"));
  use_launcher(dir_ / "no-such-launcher");
  const Answer missing = install("0.1.11");
  EXPECT_EQ(missing.status, 502);
  EXPECT_EQ(missing.body, R"({"error":"启动更新失败：无法启动独立升级任务"})");

  // The launcher runs but cannot start the control program.
  std::filesystem::permissions(
      control_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  use_launcher(ORVANE_JOB_LAUNCHER);
  const Answer refused = install("0.1.11");
  EXPECT_EQ(refused.status, 502);
  // Here a reason follows the colon, unlike the message for the missing launcher. Its wording is
  // left open and only the prefix is compared.
  EXPECT_TRUE(Json::parse(refused.body)["error"].get<std::string>().starts_with(
      "启动更新失败：无法启动独立升级任务："))
      << refused.body;

  std::filesystem::permissions(control_, std::filesystem::perms::owner_all);
  EXPECT_EQ(install("0.1.11").status, 202);

  // Without a control program beside the server nothing is handed over.
  serve_manifest(manifest("0.1.12"));
  // The 202 above left an upgrade marked as running, so the answer below also shows that a missing
  // control program is reported ahead of that.
  std::filesystem::remove(control_);
  const Answer unsupported = install("0.1.12");
  EXPECT_EQ(unsupported.status, 409);
  EXPECT_EQ(unsupported.body, R"({"error":"当前安装形态不支持从管理页直接更新"})");
}

}  // namespace
}  // namespace orvane::api::testing
