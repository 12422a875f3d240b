// Health, server status and printers over loopback, with the private cupsd.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/json.hpp"
#include "integration/api_system/system_server.hpp"
#include "support/private_cups.hpp"

namespace orvane::api::testing {
namespace {

constexpr const char* QUEUE = orvane::testing::PrivateCups::QUEUE;

class StatusPrinters : public SystemServer {
 protected:
  static void SetUpTestSuite() { cups_ = std::make_unique<orvane::testing::PrivateCups>(); }
  static void TearDownTestSuite() { cups_.reset(); }

  void SetUp() override {
    SystemServer::SetUp();
    // Written before start(), so the server finds these values from its first request on. The key
    // in the display names has to be the name in QUEUE, or the printer would not show as 前台打印机.
    // The WPS path is set so that there is something to hide from the device.
    exec(
        "UPDATE settings SET printer = ?1, printer_display_names = ?2, wps_cli_path = '/opt/wps', "
        "server_display_name = ''",
        {std::string(QUEUE), std::string(R"({"Test_Printer":"前台打印机"})")});
    device_ = "device-token-0123456789";
    insert_device(device_);
    admin_ = "admin-session-0123456789";
    insert_admin_session(admin_, now_utc() + std::chrono::hours(1));
    start();
  }

  // Uses EXPECT because GoogleTest's ASSERT returns without a value and so cannot stand in a
  // function that gives one back. The target and body in the message tell which call failed.
  Json get_json(const std::string& target, const std::string& credential) {
    const Answer answer = request("GET", target, credential);
    EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
    return Json::parse(answer.body);
  }

  static inline std::unique_ptr<orvane::testing::PrivateCups> cups_;
  std::string device_;
  std::string admin_;
};

TEST_F(StatusPrinters, HealthAnswersEveryoneWithTheFixedRecord) {
  // Sent without any credential. The body is compared as a whole text, so the order of its members
  // counts, and a new server version has to be entered here as well.
  const Answer answer = request("GET", "/healthz");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true,"serverVersion":"0.1.10","apiVersion":"vivo-v1"})");
}

TEST_F(StatusPrinters, StatusShowsTheWpsPathOnlyToTheAdministrator) {
  // Without a credential the refusal is the bare status, with no JSON error text.
  EXPECT_EQ(request("GET", "/api/status").status, 401);
  EXPECT_EQ(request("GET", "/api/status").body, "");

  const Json device = get_json("/api/status", device_cookie(device_));
  EXPECT_FALSE(device["config"].contains("wpsCliPath"));
  const Json admin = get_json("/api/status", admin_cookie(admin_));
  EXPECT_EQ(admin["config"]["wpsCliPath"], "/opt/wps");
  // Both cookies: the pairing cookie decides, so the caller is the device.
  const Json both =
      get_json("/api/status", "Cookie: orvane_pair=" + device_ + "; orvane_admin=" + admin_);
  EXPECT_FALSE(both["config"].contains("wpsCliPath"));

  // The private cupsd shows a single queue, so the list can be compared whole.
  EXPECT_EQ(device["printers"], Json::array({QUEUE}));
  ASSERT_EQ(device["printerDetails"].size(), 1u);
  EXPECT_EQ(device["printerDetails"][0]["displayName"], "前台打印机");
  EXPECT_EQ(device["printerDetails"][0]["isDefault"], true);
  EXPECT_FALSE(device["capabilities"].empty());
  EXPECT_EQ(device["server"].size(), 1u);  // no display name stored
  EXPECT_EQ(device["secure"], false);
  // The system picks the port when the fixture binds to port 0, so the expected address has to be
  // put together at run time.
  const std::string localhost = "http://localhost:" + std::to_string(port_);
  bool has_localhost = false;
  // Looks for the address anywhere in the list, since the other entries and their order depend on
  // the machine.
  for (const auto& url : device["urls"]) has_localhost |= url == localhost;
  EXPECT_TRUE(has_localhost) << device["urls"].dump();
}

TEST_F(StatusPrinters, StatusListsTheHundredNewestJobsNewestFirst) {
  // Job i is created i seconds after midnight, so 101 jobs run from 00:00:00 to 00:01:40. With
  // room for 100, job 0 is left out: the first entry is i = 100, or 00:01:40, and the last is i =
  // 1, or 00:00:01. The times are stored with +00:00 and answered with Z.
  for (int i = 0; i < 101; ++i) {
    insert_job(new_uuid_v4().to_string(), "completed", std::nullopt,
               fmt::format("2025-01-01T00:{:02}:{:02}+00:00", i / 60, i % 60));
  }
  const Json status = get_json("/api/status", device_cookie(device_));
  ASSERT_EQ(status["jobs"].size(), 100u);
  EXPECT_EQ(status["jobs"][0]["createdAt"], "2025-01-01T00:01:40Z");
  EXPECT_EQ(status["jobs"][99]["createdAt"], "2025-01-01T00:00:01Z");
}

TEST_F(StatusPrinters, AnUnlistedDefaultPrinterGivesNoCapabilities) {
  // Changed while the server is running, so the status has to follow the store and not a value
  // read at the start. The installed printer is still listed, but no longer as the default.
  exec("UPDATE settings SET printer = 'Not_Installed'");
  const Json status = get_json("/api/status", bearer(device_));
  EXPECT_TRUE(status["capabilities"].empty());
  EXPECT_EQ(status["printerDetails"][0]["isDefault"], false);
}

TEST_F(StatusPrinters, PrinterListAndCapabilities) {
  const Json list = get_json("/api/printers", bearer(device_));
  ASSERT_EQ(list["printers"].size(), 1u);
  EXPECT_EQ(list["printers"][0]["name"], QUEUE);
  EXPECT_EQ(list["printers"][0]["isDefault"], true);
  EXPECT_EQ(list["printers"][0]["state"], "idle");
  // CUPS's own state line, shown in Chinese.
  EXPECT_TRUE(list["printers"][0]["stateMessage"].get<std::string>().starts_with(
      "打印机 Test_Printer 闲置\n启用时间："))
      << list.dump();

  // Asked for as the administrator, while the list above was read as the device: both may see
  // printers.
  const Json options =
      get_json(std::string("/api/printers/") + QUEUE + "/capabilities", admin_cookie(admin_));
  EXPECT_EQ(options["printer"], QUEUE);
  EXPECT_FALSE(options["capabilities"].empty());

  struct Case {
    std::string target;
    std::string credential;
    int status;
    std::string body;
  };
  const std::string long_name(128, 'a');
  // A well-formed name that is not installed gives 404. A name that breaks the rules gives 400
  // before it is looked up: "a%20b" decodes to a name with a space, and 128 characters are too
  // many.
  const Case cases[] = {
      {"/api/printers/Not_Installed/capabilities", bearer(device_), 404,
       R"({"error":"所选打印机不存在"})"},
      {"/api/printers/a%20b/capabilities", bearer(device_), 400, ""},
      {"/api/printers/" + long_name + "/capabilities", bearer(device_), 400, ""},
      {"/api/printers/a%20b/capabilities", "", 401, ""},  // identity before validation
      {"/api/printers", "", 401, ""},
  };
  for (const auto& c : cases) {
    const Answer answer = request("GET", c.target, c.credential);
    EXPECT_EQ(answer.status, c.status) << c.target;
    // An empty body in the table means that the text is not checked, not that the answer has to be
    // empty.
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body) << c.target;
    }
  }
}

}  // namespace
}  // namespace orvane::api::testing
