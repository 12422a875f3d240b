// The administrator over loopback HTTP against the server program: first-run
// setup, login, the current administrator, logout and the password change,
// the setup-code bound, and the refusals of bad input.
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "access_http.hpp"

namespace orvane::access_testing {
namespace {

const std::regex SESSION_COOKIE(
    "^orvane_admin=[A-Za-z0-9_-]{43}; Path=/; HttpOnly; SameSite=Strict; Max-Age=259(1999|2000)$");
const std::string CLEARED_COOKIE = "orvane_admin=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";

TEST(AdminHttp, SetupLoginPasswordChangeAndLogout) {
  ServerFixture server(FIRST_START);
  EXPECT_EQ(server.request("GET", "/api/setup/status").body,
            R"({"initialized":false,"setupRequired":true,"apiVersion":"vivo-v1",)"
            R"("setupCodeRequired":true})");

  // Setup: the name is trimmed, the answer logs the browser in.
  auto setup = server.send_json("POST", "/api/setup",
                                setup_body("  Admin  ", ADMIN_PASSWORD, server.setup_code()));
  ASSERT_EQ(setup.status, 201) << setup.body;
  EXPECT_EQ(setup.header("content-type"), "application/json");
  const auto setup_cookie = setup.header("set-cookie").value_or("");
  EXPECT_TRUE(std::regex_match(setup_cookie, SESSION_COOKIE)) << setup_cookie;
  auto created = json_of(setup);
  EXPECT_EQ(created["admin"]["username"], "Admin");
  EXPECT_FALSE(created["admin"].contains("lastLoginAt"));
  const std::string first_session = *cookie_value(setup_cookie, "orvane_admin");
  EXPECT_EQ(json_of(server.request("GET", "/api/setup/status"))["initialized"], true);
  expect_error(server.send_json("POST", "/api/setup",
                                setup_body("other", ADMIN_PASSWORD, server.setup_code())),
               409, "管理员已经初始化");

  // Login: name trimmed and compared without letter case, password exact.
  auto login =
      server.send_json("POST", "/api/admin/session", login_body(" aDMIN ", ADMIN_PASSWORD));
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_TRUE(std::regex_match(login.header("set-cookie").value_or(""), SESSION_COOKIE));
  const std::string session = *cookie_value(*login.header("set-cookie"), "orvane_admin");
  const auto logged_in = json_of(login);
  ASSERT_TRUE(logged_in["admin"].contains("lastLoginAt"));
  EXPECT_NE(session, first_session);

  auto me = server.request("GET", "/api/admin/me", {cookie("orvane_admin", session)});
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(json_of(me), logged_in["admin"]);
  EXPECT_EQ(json_of(me)["username"], "Admin");

  // Wrong password and unknown name get the same answer.
  const auto wrong =
      server.send_json("POST", "/api/admin/session", login_body("admin", ADMIN_PASSWORD + " "));
  const auto unknown =
      server.send_json("POST", "/api/admin/session", login_body("nobody", ADMIN_PASSWORD));
  const auto empty = server.send_json("POST", "/api/admin/session", login_body("", ""));
  for (const auto* answer : {&wrong, &unknown, &empty}) {
    expect_error(*answer, 401, "用户名或密码错误");
  }

  // Password change: checks in order, then every session ends.
  const Headers as_admin = {cookie("orvane_admin", session)};
  auto change = [&](const std::string& current, const std::string& next) {
    return server.send_json("PUT", "/api/admin/password",
                            Json{{"currentPassword", current}, {"newPassword", next}}.dump(),
                            as_admin);
  };
  expect_error(change("not the password", "second password 2"), 401, "当前密码错误");
  expect_error(change(ADMIN_PASSWORD, ADMIN_PASSWORD), 400, "新密码不能与当前密码相同");
  auto too_short = change("not the password", "123456789");
  EXPECT_EQ(too_short.status, 400);
  EXPECT_FALSE(too_short.header("content-type"));
  EXPECT_EQ(too_short.body.find("123456789"), std::string::npos) << too_short.body;
  EXPECT_EQ(server.request("GET", "/api/admin/me", as_admin).status, 200);  // sessions still live

  auto changed = change(ADMIN_PASSWORD, "second 密码 2");
  ASSERT_EQ(changed.status, 204) << changed.body;
  EXPECT_EQ(changed.header("set-cookie"), CLEARED_COOKIE);
  for (const auto& token : {session, first_session}) {
    expect_bare_401(server.request("GET", "/api/admin/me", {cookie("orvane_admin", token)}));
  }
  expect_error(server.send_json("POST", "/api/admin/session", login_body("admin", ADMIN_PASSWORD)),
               401, "用户名或密码错误");
  auto again = server.send_json("POST", "/api/admin/session", login_body("admin", "second 密码 2"));
  ASSERT_EQ(again.status, 200);

  // Logout ends only the presented session.
  const std::string kept = *cookie_value(*again.header("set-cookie"), "orvane_admin");
  auto other = server.send_json("POST", "/api/admin/session", login_body("admin", "second 密码 2"));
  const std::string ended = *cookie_value(*other.header("set-cookie"), "orvane_admin");
  auto logout = server.request("DELETE", "/api/admin/session", {cookie("orvane_admin", ended)});
  EXPECT_EQ(logout.status, 204);
  EXPECT_EQ(logout.header("set-cookie"), CLEARED_COOKIE);
  expect_bare_401(server.request("DELETE", "/api/admin/session", {cookie("orvane_admin", ended)}));
  EXPECT_EQ(server.request("GET", "/api/admin/me", {cookie("orvane_admin", kept)}).status, 200);

  // Nothing secret reached the log.
  const std::string log = server.log();
  for (const auto& secret : {ADMIN_PASSWORD, std::string("second 密码 2"), session, kept}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(AdminHttp, SessionsEndAtTheirExpiry) {
  ServerFixture server(FIRST_START);
  const std::string session = set_up_admin(server);
  store_sql(server, "UPDATE admin_sessions SET expires_at = '2000-01-01T00:00:00+00:00'");
  expect_bare_401(server.request("GET", "/api/admin/me", {cookie("orvane_admin", session)}));
  expect_bare_401(
      server.request("DELETE", "/api/admin/session", {cookie("orvane_admin", session)}));
  // The next login removes it.
  ASSERT_EQ(
      server.send_json("POST", "/api/admin/session", login_body("admin", ADMIN_PASSWORD)).status,
      200);
  EXPECT_EQ(store_text(server, "SELECT COUNT(*) FROM admin_sessions"), "1");
}

// Logins with the old password keep arriving while the password changes.
// Password work is queued (two hashes at a time), so when the change commits
// several of them have read the old hash and still wait for their
// verification: none of them may come away with a session that outlives the
// change.
TEST(AdminHttp, LoginsInFlightDuringAPasswordChangeKeepNoSession) {
  ServerFixture server(FIRST_START);
  const std::string session = set_up_admin(server);
  constexpr int CLIENTS = 4;
  std::atomic<bool> changed{false};
  std::mutex mutex;
  std::vector<std::string> opened;  // sessions of logins with the old password
  std::vector<int> refused;         // statuses of the other answers
  std::vector<std::thread> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.emplace_back([&] {
      // Go on until the change has answered, then once more.
      for (bool last = false; !last;) {
        last = changed;
        const auto answer =
            server.send_json("POST", "/api/admin/session", login_body("admin", ADMIN_PASSWORD));
        std::lock_guard lock(mutex);
        if (answer.status == 200) {
          opened.push_back(*cookie_value(answer.header("set-cookie").value_or(""), "orvane_admin"));
        } else {
          refused.push_back(answer.status);
        }
      }
    });
  }
  for (;;) {  // logins are under way
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    if (opened.size() >= 2) break;
  }
  const auto change = server.send_json(
      "PUT", "/api/admin/password",
      Json{{"currentPassword", ADMIN_PASSWORD}, {"newPassword", "second password 2"}}.dump(),
      {cookie("orvane_admin", session)});
  changed = true;
  for (auto& client : clients) client.join();
  ASSERT_EQ(change.status, 204) << change.body;

  for (const int status : refused) EXPECT_EQ(status, 401);
  std::size_t live = 0;
  for (const auto& token : opened) {
    if (server.request("GET", "/api/admin/me", {cookie("orvane_admin", token)}).status != 401)
      ++live;
  }
  EXPECT_EQ(live, 0u) << "of " << opened.size() << " sessions opened with the old password";
  EXPECT_EQ(store_text(server, "SELECT COUNT(*) FROM admin_sessions"), "0");
}

TEST(AdminHttp, CredentialsOfTheWrongKindAreNotLookedAt) {
  ServerFixture server(FIRST_START);
  const std::string session = set_up_admin(server);
  for (const auto& headers :
       {Headers{}, Headers{cookie("orvane_pair", session)}, Headers{bearer(session)},
        Headers{cookie("orvane_admin", "x")}, Headers{cookie("orvane_admin", "")}}) {
    expect_bare_401(server.request("GET", "/api/admin/me", headers));
    expect_bare_401(server.request("DELETE", "/api/admin/session", headers));
    expect_bare_401(server.send_json("PUT", "/api/admin/password",
                                     R"({"currentPassword":"a","newPassword":"b"})", headers));
  }
}

TEST(AdminHttp, SetupCodeRefusalsAndTheBound) {
  ServerFixture server({.fresh = true, .setup_code = "Setup-Code-42", .with_cups = false});
  struct Case {
    std::string code;
    int status;
  };
  // Validation first: a code of 5 or over 128 characters is never compared.
  const std::string long_code(10000, 'x');
  for (const auto& code : {std::string(""), std::string("Setu"), long_code}) {
    auto answer = server.send_json("POST", "/api/setup", setup_body("admin", ADMIN_PASSWORD, code));
    EXPECT_EQ(answer.status, 400) << code.size();
    EXPECT_FALSE(answer.header("content-type"));
    EXPECT_NE(answer.body.find("setup_code"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(ADMIN_PASSWORD), std::string::npos);
    if (!code.empty()) {
      EXPECT_EQ(answer.body.find(code), std::string::npos) << answer.body;
    }
  }
  // A body that is not UTF-8 is refused by the JSON reader and echoes nothing.
  const std::string raw = "{\"username\":\"admin\",\"password\":\"" + ADMIN_PASSWORD +
                          "\",\"setupCode\":\"Setup-\xff\xfe-42\"}";
  auto not_utf8 = server.send_json("POST", "/api/setup", raw);
  EXPECT_EQ(not_utf8.status, 400);
  EXPECT_EQ(not_utf8.body.find(ADMIN_PASSWORD), std::string::npos);

  // Absent, null, a trailing space, other letter case: wrong codes, counted.
  const std::string absent = Json{{"username", "admin"}, {"password", ADMIN_PASSWORD}}.dump();
  const std::string null_code =
      Json{{"username", "admin"}, {"password", ADMIN_PASSWORD}, {"setupCode", nullptr}}.dump();
  for (const auto& body : {absent, null_code, setup_body("admin", ADMIN_PASSWORD, "Setup-Code-42 "),
                           setup_body("admin", ADMIN_PASSWORD, "setup-code-42")}) {
    expect_error(server.send_json("POST", "/api/setup", body), 400, "初始化验证码错误");
  }
  // The right code with a name that trims to two letters: refused by the
  // length check, not counted.
  expect_error(
      server.send_json("POST", "/api/setup", setup_body("  ab  ", ADMIN_PASSWORD, "Setup-Code-42")),
      400, "管理员用户名长度应为 3 到 64 个字符");
  // Six more wrong codes make ten; the eleventh attempt fails even when right.
  for (int i = 0; i < 6; ++i) {
    expect_error(
        server.send_json("POST", "/api/setup", setup_body("admin", ADMIN_PASSWORD, "wrong-code")),
        400, "初始化验证码错误");
  }
  expect_error(
      server.send_json("POST", "/api/setup", setup_body("admin", ADMIN_PASSWORD, "Setup-Code-42")),
      400, "初始化验证码错误");
  EXPECT_EQ(json_of(server.request("GET", "/api/setup/status"))["initialized"], false);

  const std::string log = server.log();
  std::size_t warnings = 0;
  for (auto at = log.find("初始化验证码错误次数过多"); at != std::string::npos;
       at = log.find("初始化验证码错误次数过多", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(log.find("wrong-code"), std::string::npos);
}

TEST(AdminHttp, PasswordRulesAndConcurrentSetups) {
  ServerFixture server(FIRST_START);
  for (const auto& password :
       {std::string("short"), std::string(257, 'p'), std::string("<b>bold</b> password")}) {
    auto answer =
        server.send_json("POST", "/api/setup", setup_body("admin", password, server.setup_code()));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body.find(password), std::string::npos) << answer.body;
  }
  // Eight setups at once: one administrator.
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const auto answer = server.send_json(
          "POST", "/api/setup",
          setup_body("admin" + std::to_string(i), ADMIN_PASSWORD, server.setup_code()));
      if (answer.status == 201) ++created;
      EXPECT_TRUE(answer.status == 201 || answer.status == 409 || answer.status == 500)
          << answer.status;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(store_text(server, "SELECT COUNT(*) FROM admins"), "1");

  // A 10,000-character password is only too long for the rules, not for the
  // login, which answers like any wrong password.
  expect_error(
      server.send_json("POST", "/api/admin/session", login_body("admin0", std::string(10000, 'p'))),
      401, "用户名或密码错误");
}

TEST(AdminHttp, TheSetupCodeLineStopsOnceAnAdministratorExists) {
  TempDir dir;
  const std::string data = dir.path() + "/data";
  {
    ServerFixture first(
        {.fresh = true, .setup_code = "code-line-1", .with_cups = false, .data_dir = data});
    EXPECT_NE(first.log().find("首次初始化验证码：code-line-1"), std::string::npos);
    set_up_admin(first);
  }
  ServerFixture second(
      {.fresh = true, .setup_code = "code-line-2", .with_cups = false, .data_dir = data});
  EXPECT_EQ(second.log().find("首次初始化验证码"), std::string::npos) << second.log();
}

}  // namespace
}  // namespace orvane::access_testing
