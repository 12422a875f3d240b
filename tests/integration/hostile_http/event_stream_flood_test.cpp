// Event streams, which never end by themselves, opened against the real
// server under a small open-files limit, more of them than it has
// descriptors: by one device, and by many devices one each. The device keeps
// only its newest few streams, the older ones told why they end; all streams
// together take only a share of the room, those beyond it refused in the
// server's words; and meanwhile another client's health check and upload are
// served.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/open_files.hpp"
#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace orvane::hostile_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EventStreamClient;
using testing::ServerFixture;

// The server's open-files limit, and how many streams are opened against it.
constexpr std::size_t SERVER_FILES = 256;
constexpr std::size_t STREAMS = 300;
// How many streams one credential keeps.
constexpr std::size_t KEPT = 4;

// Opens a stream with `credential`; with a 200 its "connected" event has come.
std::unique_ptr<EventStreamClient> open_stream(
    const ServerFixture& server, const std::pair<std::string, std::string>& credential) {
  auto stream = std::make_unique<EventStreamClient>(server.port(), "/api/events",
                                                    testing::Headers{credential});
  if (stream->status() == 200) {
    auto first = stream->next(5s);
    EXPECT_TRUE(first && first->name == "connected") << (first ? first->name : "no event");
  }
  return stream;
}

// Another client meanwhile: the health check and an upload of the fixture's
// device, each on a new connection. Empty when both were served.
std::string others_served(const ServerFixture& server) {
  try {
    testing::HttpConnection health(server.port(), 5s);
    const auto answer = health.exchange(testing::request_text("GET", "/healthz", {}));
    if (answer.status != 200) return fmt::format("/healthz: {} {}", answer.status, answer.body);
    testing::MultipartForm form;
    form.file("files", "通知.pdf", testing::make_pdf(1), "application/pdf");
    testing::HttpConnection upload(server.port(), 10s);
    const auto uploaded = upload.exchange(testing::request_text(
        "POST", "/api/upload",
        {ServerFixture::bearer(server.device()), {"content-type", form.content_type()}},
        form.body()));
    if (uploaded.status != 202) return fmt::format("upload: {} {}", uploaded.status, uploaded.body);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A settings change, whose event every open stream then gets.
void change_settings(const ServerFixture& server) {
  const auto answer = server.send_json("PATCH", "/api/settings", R"({"copies":2})",
                                       {ServerFixture::bearer(server.device())});
  ASSERT_EQ(answer.status, 200) << answer.body;
}

TEST(EventStreamFlood, OneDeviceKeepsItsNewestStreamsAndTheOldestAreToldWhyTheyEnd) {
  testing::raise_own_open_files_limit();  // the test holds the streams' descriptors
  ServerFixture server({.open_files_limit = {{.soft = SERVER_FILES, .hard = SERVER_FILES}}});
  const auto device = ServerFixture::bearer(server.add_device("刷流的手机"));

  std::vector<std::unique_ptr<EventStreamClient>> streams;
  for (std::size_t i = 0; i < STREAMS; ++i) {
    streams.push_back(open_stream(server, device));
    ASSERT_EQ(streams.back()->status(), 200) << "stream " << i;
  }
  EXPECT_EQ(others_served(server), "") << "while the device holds its streams";

  for (std::size_t i = 0; i + KEPT < STREAMS; ++i) {
    auto last = streams[i]->next_named("stream-ended", 5s);
    ASSERT_TRUE(last) << "stream " << i << " was not ended";
    EXPECT_EQ(json::parse(last->data, nullptr, false), json({{"reason", "replaced"}}));
    EXPECT_FALSE(streams[i]->next(5s)) << "stream " << i << " goes on after its end";
  }
  change_settings(server);
  for (std::size_t i = STREAMS - KEPT; i < STREAMS; ++i) {
    EXPECT_TRUE(streams[i]->next_named("settings", 5s)) << "newest stream " << i;
  }
}

TEST(EventStreamFlood, ManyDevicesTakeAShareOfTheRoomAndTheRestAreRefusedInWords) {
  testing::raise_own_open_files_limit();
  ServerFixture server({.open_files_limit = {{.soft = SERVER_FILES, .hard = SERVER_FILES}}});

  std::vector<std::unique_ptr<EventStreamClient>> admitted;
  std::size_t refused = 0;
  for (std::size_t i = 0; i < STREAMS / 2; ++i) {
    const auto device = ServerFixture::bearer(server.add_device(fmt::format("设备 {}", i)));
    auto stream = open_stream(server, device);
    if (stream->status() == 200) {
      ASSERT_EQ(refused, 0u) << "stream " << i << " admitted after one was refused";
      admitted.push_back(std::move(stream));
      continue;
    }
    ASSERT_EQ(stream->status(), 503) << "stream " << i;
    ++refused;
  }
  // A share of the room, well below what the descriptors allow.
  EXPECT_GT(admitted.size(), 0u);
  EXPECT_LE(admitted.size(), SERVER_FILES / 4);
  EXPECT_GT(refused, 0u);
  const auto answer =
      server.request("GET", "/api/events", {ServerFixture::bearer(server.device())});
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.header("retry-after"), "30");
  EXPECT_EQ(json::parse(answer.body, nullptr, false),
            json({{"error", "实时更新的连接已满，请稍后重试"}}));
  EXPECT_EQ(others_served(server), "") << "while the streams take their share";

  change_settings(server);
  for (std::size_t i = 0; i < admitted.size(); ++i) {
    EXPECT_TRUE(admitted[i]->next_named("settings", 5s)) << "admitted stream " << i;
  }
}

}  // namespace
}  // namespace orvane::hostile_test
