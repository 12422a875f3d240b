// Settings updates and the event stream over loopback, with the private cupsd
// for the printer check.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "database/settings.hpp"
#include "events/event_bus.hpp"
#include "integration/api_system/system_server.hpp"
#include "support/private_cups.hpp"

namespace orvane::api::testing {
namespace {

constexpr const char* QUEUE = orvane::testing::PrivateCups::QUEUE;

// One device and one administrator session are stored before the server starts, so every test can
// call as either of them. The cupsd is static and shared by the whole suite, while store and
// server are new for each test.
class SettingsEvents : public SystemServer {
 protected:
  static void SetUpTestSuite() { cups_ = std::make_unique<orvane::testing::PrivateCups>(); }
  static void TearDownTestSuite() { cups_.reset(); }

  void SetUp() override {
    SystemServer::SetUp();
    device_id_ = insert_device(device_);
    // The session runs out an hour from now, far beyond the length of a test, so it stays valid
    // unless a test deletes it.
    insert_admin_session(admin_, now_utc() + std::chrono::hours(1));
    start();
  }

  // Reads the database itself and not an answer of the server, so the tests compare what was
  // really kept. A failed read is recorded as a test failure, and the default settings stand in
  // for the result.
  database::Settings stored() {
    auto settings = database::blocking::load_settings(db_);
    EXPECT_TRUE(settings.ok());
    return settings.ok() ? *settings : database::Settings{};
  }

  // Opens a stream and waits for its "connected" event.
  std::unique_ptr<Connection> open_stream(const std::string& credential) {
    auto stream = std::make_unique<Connection>(port_);
    stream->send(request_text("GET", "/api/events", credential, ""));
    // Callers may publish only after this wait: an event published before the stream exists is not
    // delivered to it.
    EXPECT_TRUE(stream->read_until("event: connected\n")) << stream->received();
    return stream;
  }

  // Sends the tick by hand instead of waiting for the server's own, which comes every 10 s. The
  // tests use it as a marker behind earlier events and as the moment at which a stream's
  // credential is checked again.
  void publish_heartbeat() {
    events::publish_event(state_->event_bus, events::KIND_HEARTBEAT, Json{{"at", "x"}});
  }

  static inline std::unique_ptr<orvane::testing::PrivateCups> cups_;
  std::string device_ = "device-token-0123456789";
  std::string admin_ = "admin-session-0123456789";
  Uuid device_id_;
};

TEST_F(SettingsEvents, PatchAnswersWithTheCallersViewAndKeepsStoredSettingsWholeOnRefusal) {
  struct Case {
    bool admin;
    std::string body;
    int status;
    std::string answer;  // the error text, or a member the view must (not) hold
  };
  // For a device, null in one of the administrator's members counts as not sent and is accepted,
  // while an empty string or object is already a change and gives 403. Rows that mix members, such
  // as copies 5 with the printer key "a b", check that the good member is not kept when the other
  // is refused.
  const Case cases[] = {
      {false, R"({"copies":2})", 200, "no wpsCliPath"},
      {true, R"({"copies":2})", 200, "wpsCliPath"},
      {false, R"({"serverDisplayName":null,"wpsCliPath":null})", 200, "no wpsCliPath"},
      {false, R"({"serverDisplayName":""})", 403, "只有管理员可以修改打印服务和打印机名称"},
      {false, R"({"printerDisplayNames":{}})", 403, "只有管理员可以修改打印服务和打印机名称"},
      {false, R"({"wpsCliPath":""})", 403, "只有管理员可以修改打印服务和打印机名称"},
      // The public address decides where invitation links lead and whether
      // the administrator's cookie needs https.
      {false, R"({"publicUrl":"http://192.0.2.7:9"})", 403,
       "只有管理员可以修改打印服务和打印机名称"},
      {false, R"({"publicUrl":"","copies":2})", 403, "只有管理员可以修改打印服务和打印机名称"},
      {false, R"({"publicUrl":null,"copies":2})", 200, "no wpsCliPath"},
      {true, R"({"publicUrl":"http://print.example"})", 200, "wpsCliPath"},
      {false, R"({"copies":0})", 400, ""},
      {true, R"({"printer":" Test_Printer"})", 400, "所选打印机不存在"},
      {true, R"({"publicUrl":"ftp://h.example"})", 400, "外部地址必须以 http:// 或 https:// 开头"},
      {true, R"({"publicUrl":"not a url"})", 400, "外部地址无效"},
      {true, R"({"media":""})", 400, "纸张规格无效"},
      {true, R"({"copies":5,"printerDisplayNames":{"ok":"x","a b":"y"}})", 400, "打印机名称无效"},
      {true, R"({"printerDisplayNames":{"P":")" + std::string(101, 'x') + R"("}})", 400,
       "打印机自定义名称无效"},
      {true, R"({"serverDisplayName":"<b>x</b>"})", 400, ""},
  };
  for (const auto& c : cases) {
    // Taken again for each row, because all rows share one store and the accepted ones change it.
    const database::Settings before = stored();
    const Answer answer =
        request("PATCH", "/api/settings", c.admin ? admin_cookie(admin_) : bearer(device_), c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    if (c.status == 200) {
      const Json view = Json::parse(answer.body)["config"];
      // Only the exact text "wpsCliPath" asks for the member. "no wpsCliPath" is not equal to it,
      // so the right side is false and the member has to be absent.
      EXPECT_EQ(view.contains("wpsCliPath"), c.answer == "wpsCliPath") << c.body;
    } else {
      // An empty text in the table leaves the wording of the refusal unchecked; the status and the
      // unchanged settings still count.
      if (!c.answer.empty()) {
        EXPECT_EQ(answer.body, R"({"error":")" + c.answer + R"("})") << c.body;
      }
      EXPECT_EQ(stored(), before) << c.body;
    }
  }
}

TEST_F(SettingsEvents, AnUpdatePublishesOneSettingsEventWithoutTheWpsPath) {
  // The listener is the device while the change comes from the administrator. The path may stand
  // in the administrator's own answer but not in the event that the device receives.
  auto stream = open_stream(device_cookie(device_));
  const Answer answer =
      request("PATCH", "/api/settings", admin_cookie(admin_),
              std::string(R"({"printer":")") + QUEUE +
                  R"(","publicUrl":" https://print.example/ ","wpsCliPath":"/opt/w"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["config"]["wpsCliPath"], "/opt/w");
  // The spaces around the address and its closing slash are dropped before it is stored.
  EXPECT_EQ(stored().public_url, "https://print.example");

  ASSERT_TRUE(stream->read_until("event: settings\n")) << stream->received();
  publish_heartbeat();  // everything before it has been written once it arrives
  ASSERT_TRUE(stream->read_until("event: heartbeat\n"));
  const std::string& text = stream->received();
  const auto start = text.find("event: settings\ndata: ");
  // Searching from start + 1 steps over the event already found, so a hit would be a second one.
  EXPECT_EQ(text.find("event: settings", start + 1), std::string::npos) << "one event only";
  const auto data_start = start + std::string("event: settings\ndata: ").size();
  const std::string data = text.substr(data_start, text.find('\n', data_start) - data_start);
  // The line break that ends the data is followed at once by an empty line, which closes an event
  // in this format; the whole payload therefore stands on one line.
  EXPECT_EQ(text.substr(text.find('\n', data_start), 2), "\n\n");
  const Json payload = Json::parse(data);
  EXPECT_EQ(payload["config"]["publicUrl"], "https://print.example");
  EXPECT_EQ(payload["config"]["printer"], QUEUE);
  EXPECT_FALSE(payload["config"].contains("wpsCliPath"));
}

// Each request changes one member. If an update wrote back a whole record read before the other
// was stored, it would undo the other's change. The values are new in each round, so a loss shows:
// in round 3 a lost update would leave copies at 2 or media at "M2". Several rounds are run
// because the overlap depends on timing.
TEST_F(SettingsEvents, OverlappingUpdatesOfDifferentMembersBothSurvive) {
  for (int round = 1; round <= 8; ++round) {
    std::thread other([&] {
      request("PATCH", "/api/settings", bearer(device_),
              R"({"media":"M)" + std::to_string(round) + R"("})");
    });
    request("PATCH", "/api/settings", bearer(device_),
            R"({"copies":)" + std::to_string(round) + "}");
    // Both requests must be answered before the store is read.
    other.join();
    const database::Settings settings = stored();
    EXPECT_EQ(settings.copies, round);
    EXPECT_EQ(settings.media, "M" + std::to_string(round));
  }
}

TEST_F(SettingsEvents, StreamHeadAndForwardedEventsInTheirWireForm) {
  const Answer refused = request("GET", "/api/events");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "");

  // Published before the stream exists: never delivered to it.
  events::publish_raw_event(state_->event_bus, events::KIND_JOB, R"({"early":1})");
  auto stream = open_stream(bearer(device_));
  // The members are out of alphabetical order and the é is written as an escape, so parsing and
  // writing the text again could change it. The expected bytes further down are the same as these.
  events::publish_raw_event(state_->event_bus, events::KIND_JOB, R"({"b":1,"a":"\u00e9"})");
  ASSERT_TRUE(stream->read_until("event: job\n"));
  publish_heartbeat();
  ASSERT_TRUE(stream->read_until("event: heartbeat\n"));
  // The stream is still open here; the heartbeat just read makes sure that the job event is in the
  // part received so far.
  const Answer answer = parse_answer(stream->received());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "text/event-stream");
  EXPECT_EQ(answer.header_count("cache-control"), 1u);
  EXPECT_EQ(answer.header("cache-control"), "no-cache, no-transform");
  EXPECT_TRUE(answer.body.starts_with("event: connected\ndata: {\"at\":\"")) << answer.body;
  const auto connected_end = answer.body.find("\n\n");
  const std::string forwarded = "event: job\ndata: {\"b\":1,\"a\":\"\\u00e9\"}\n\nevent: heartbeat";
  // The 2 steps over the empty line after the "connected" event. The comparison then runs up to
  // the heartbeat's name, so nothing may stand between the three events.
  EXPECT_EQ(answer.body.substr(connected_end + 2, forwarded.size()), forwarded);
  EXPECT_EQ(answer.body.find("early"), std::string::npos);
}

TEST_F(SettingsEvents, AStreamEndsAtTheNextHeartbeatOnceItsCredentialIsGone) {
  struct Case {
    std::string name;
    std::string credential;
    std::string revoke;  // SQL
  };
  const Case cases[] = {
      {"revoked device", bearer(device_),
       "UPDATE devices SET revoked_at = '2025-01-01T00:00:00+00:00'"},
      {"disabled device", device_cookie(device_), "UPDATE devices SET enabled = 0"},
      {"ended session", admin_cookie(admin_), "DELETE FROM admin_sessions"},
  };
  for (const auto& c : cases) {
    // Undoes what the row before did to the shared device. The deleted session is not brought
    // back, and no later row needs it.
    exec("UPDATE devices SET revoked_at = NULL, enabled = 1");

    auto stream = open_stream(c.credential);
    publish_heartbeat();  // still valid: the stream goes on
    ASSERT_TRUE(stream->read_until("event: heartbeat\n")) << c.name;
    // Written straight to the database without telling the server, so the open stream finds out
    // when it checks its credential at the next heartbeat.
    exec(c.revoke);
    publish_heartbeat();
    EXPECT_TRUE(stream->read_to_end()) << c.name << ": the stream must end";
    // The chunk of length 0 ends a chunked body, which shows that the server finished the answer
    // and did not just drop the connection.
    EXPECT_TRUE(stream->received().ends_with("0\r\n\r\n")) << c.name;
  }
}

TEST_F(SettingsEvents, AClientThatGoesAwayFreesItsReceiverAtOnce) {
  auto stream = open_stream(bearer(device_));
  auto second = open_stream(device_cookie(device_));
  // Two streams of the same device count as two receivers.
  EXPECT_EQ(state_->event_bus.receiver_count(), 2u);
  stream->close();
  second->close();
  // No event is published: the server notices the closed connections itself.
  EXPECT_TRUE(eventually([&] { return state_->event_bus.receiver_count() == 0; }));
}

}  // namespace
}  // namespace orvane::api::testing
