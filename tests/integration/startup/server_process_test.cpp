// The server program as a user starts it: options, configuration errors,
// data check, listening, the setup code and stopping on a signal.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "database/accounts.hpp"
#include "database/database.hpp"
#include "support/child_process.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::run_child;
using testing::TempDir;

// The build passes in the path of the program to run, so the tests exercise the built binary and
// not functions linked into the test.
const std::string SERVER = ORVANE_SERVER_BINARY;

// The mask keeps the setuid, setgid and sticky bits as well as the permissions, so a stray special
// bit also breaks a comparison with 0700. If stat fails, the failure is recorded and the zeroed
// struct gives 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The data folder is only named here, not created, so a test can tell whether the server made it.
// Unsetting the variables keeps the caller's own environment out. Tests later put ORVANE_PORT into
// env although it is listed in unset_env, so they rely on env winning over unset_env.
ChildOptions with_data(const TempDir& dir, std::vector<std::string> args = {}) {
  ChildOptions options;
  options.args = std::move(args);
  options.env = {{"ORVANE_DATA_DIR", dir.path() + "/data"}, {"ORVANE_HOST", "127.0.0.1"}};
  options.unset_env = {"ORVANE_PORT", "ORVANE_SETUP_CODE", "ORVANE_PUBLIC_URL", "SPDLOG_LEVEL"};
  return options;
}

TEST(ServerProcess, VersionNeedsNoConfiguration) {
  TempDir dir;
  for (std::string arg : {"--version", "-V"}) {
    auto options = with_data(dir, {"--check-data", arg});
    // A port that is refused elsewhere, together with --check-data before the flag, shows that the
    // version answer comes ahead of both.
    options.env["ORVANE_PORT"] = "abc";
    auto result = run_child(SERVER, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "orvane-edge-server 0.1.10\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/data"));
}

TEST(ServerProcess, ConfigurationErrorsEndWithStatusOne) {
  TempDir dir;
  auto options = with_data(dir, {"--check-data"});
  options.env["ORVANE_PORT"] = "abc";
  auto result = run_child(SERVER, options);
  EXPECT_EQ(result.exit_status, 1);
  // Searching backwards from position 0 can only match at the start, so a result of 0 means
  // "begins with". The wording of the cause after the indent is left open.
  EXPECT_EQ(result.err.rfind("Error: ORVANE_PORT 必须是有效端口\n\nCaused by:\n    ", 0), 0u)
      << result.err;
  EXPECT_EQ(result.out, "");

  // Zero is a number but still refused. There is no underlying parse error to report, so the whole
  // message is compared and holds no "Caused by" part.
  options.env["ORVANE_PORT"] = "0";
  result = run_child(SERVER, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Error: ORVANE_PORT 必须是有效端口\n");
}

TEST(ServerProcess, CheckDataMakesPrivateFoldersEvenUnderAWideMask) {
  TempDir dir;
  auto options = with_data(dir, {"--check-data"});
  // Under this mask, default creation modes would give 0755 folders and 0644 files. The 0700 and
  // 0600 below therefore have to come from the server itself.
  options.umask = 022;
  auto result = run_child(SERVER, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "Orvane 数据检查通过：" + dir.path() + "/data（迁移状态：true）\n");
  const std::filesystem::path data = dir.path() + "/data";
  // The empty name stands for the data folder itself, as joining it adds only a trailing slash.
  for (auto sub : {"", "inbox", "prepared", "tmp"}) EXPECT_EQ(mode_of(data / sub), 0700u) << sub;
  EXPECT_EQ(mode_of(data / "vivo-server.sqlite3"), 0600u);
  for (auto journal : {"vivo-server.sqlite3-wal", "vivo-server.sqlite3-shm"}) {
    // SQLite usually deletes these two files when the last connection closes, so their absence is
    // fine and only their mode counts.
    if (std::filesystem::exists(data / journal)) {
      EXPECT_EQ(mode_of(data / journal), 0600u);
    }
  }
  EXPECT_EQ(result.out.find("首次初始化验证码"), std::string::npos);
}

TEST(ServerProcess, CheckDataPrintsARelativeFolderAsGiven) {
  TempDir dir;
  auto options = with_data(dir, {"--check-data"});
  options.env["ORVANE_DATA_DIR"] = "rel-data";
  options.working_dir = dir.path();
  auto result = run_child(SERVER, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "Orvane 数据检查通过：rel-data（迁移状态：true）\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/rel-data/vivo-server.sqlite3"));
}

TEST(ServerProcess, ServesPrintsTheSetupCodeAndStopsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    auto options = with_data(dir);
    const auto port = testing::free_tcp_port();
    options.env["ORVANE_PORT"] = std::to_string(port);
    options.env["ORVANE_SETUP_CODE"] = "fixed-code";
    options.env["NO_COLOR"] = "1";
    testing::Child server(SERVER, options);
    // The two lines checked next are read without another wait, so they must be printed before the
    // setup code.
    ASSERT_TRUE(server.wait_for_output("首次初始化验证码：fixed-code\n\n", 20s))
        << server.out_so_far();
    EXPECT_NE(server.out_so_far().find("Orvane Vivo Server 已启动"), std::string::npos);
    EXPECT_NE(server.out_so_far().find("address=127.0.0.1:" + std::to_string(port)),
              std::string::npos);
    // The signal handlers are in place once the server answers.
    ASSERT_TRUE(testing::wait_until_http_answers(port, 20s));

    // A second server on the same port fails before it opens its store.
    TempDir other;
    auto second = with_data(other);
    second.env["ORVANE_PORT"] = std::to_string(port);
    auto refused = run_child(SERVER, second);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err.rfind("Error: 无法监听 127.0.0.1:" + std::to_string(port) +
                                    "；请先停止占用该端口的现有服务\n\nCaused by:\n",
                                0),
              0u)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(other.path() + "/data"));

    server.send_signal(sig);
    auto result = server.wait(10s);
    // Status 0 means the signal was handled: its default action would end the process without a
    // normal exit.
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("收到退出信号，正在断开实时连接"), std::string::npos);
  }
}

TEST(ServerProcess, NoSetupCodeOnceAnAdministratorExists) {
  TempDir dir;
  {
    // The inner scope releases the test's own handle before the server opens the same folder.
    auto opened = database::blocking::open_database(dir.path() + "/data");
    ASSERT_TRUE(opened.ok()) << opened.error().report();
    ASSERT_TRUE(
        database::blocking::create_first_admin(opened->db, "admin", "$argon2id$v=19$x").ok());
  }
  auto options = with_data(dir);
  const auto port = testing::free_tcp_port();
  options.env["ORVANE_PORT"] = std::to_string(port);
  testing::Child server(SERVER, options);
  // No setup code is printed to wait for, so an HTTP answer marks readiness. The output is
  // searched only after the exit, which also catches a late print.
  ASSERT_TRUE(testing::wait_until_http_answers(port, 20s)) << server.out_so_far();
  server.send_signal(SIGTERM);
  auto result = server.wait(10s);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out.find("首次初始化验证码"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace orvane
