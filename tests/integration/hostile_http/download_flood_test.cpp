// More slow downloads of a large job file by one device than the real server
// has room for, under a small open-files limit, while a second device uploads
// and asks the health check. A download keeps its file open beside its socket
// while it sends: it counts as a transfer of its device, which holds only a
// few at once, so the flood's other downloads are refused in the server's own
// words with a retry time, no descriptor runs out, and the second device's
// uploads and the health checks are all answered beside it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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
using testing::MultipartForm;
using testing::ServerFixture;

constexpr std::size_t SERVER_FILES = 256;
constexpr std::size_t DOWNLOADS = 200;
constexpr std::size_t FILE_SIZE = 8 << 20;
constexpr int UPLOADERS = 4;
// The transfers a device may keep going at once.
constexpr std::size_t TRANSFERS_PER_DEVICE = 4;
constexpr auto FLOOD_TIME = 10s;
constexpr auto TEND_EVERY = 50ms;
// How long another device's request may wait for its answer while the flood
// goes on: long beside the server's own work, short beside the flood.
constexpr auto ANSWER_WAIT = 8s;
constexpr std::string_view NO_ROOM = "服务器连接数已满，请稍后重试";
constexpr std::string_view TOO_MANY = "同时进行的上传和下载过多，请等当前的完成后再试";

// What the clients got: answers by (who, status; 0 for a connection that
// ended without one), and the bodies of the refusals with whether they named
// a retry time.
struct Outcome {
  std::mutex mutex;
  std::map<std::pair<std::string, int>, std::size_t> statuses;
  // (who, body, Retry-After given)
  std::map<std::tuple<std::string, std::string, bool>, std::size_t> refusals;

  void add(const std::string& who, int status, const std::string& body, bool retry_after = false) {
    std::lock_guard lock(mutex);
    ++statuses[{who, status}];
    if (status >= 300) ++refusals[{who, body.substr(0, 200), retry_after}];
  }
};

// A download that reads its answer's head and then nothing (a slow client
// with a small receive buffer), holding the server's file open; an answer
// other than 200 is read whole, noted, and the download begun again.
class SlowDownload {
 public:
  SlowDownload(unsigned short port, const std::string& request) : port_(port), request_(request) {
    open();
  }
  ~SlowDownload() { close(); }
  SlowDownload(const SlowDownload&) = delete;
  SlowDownload& operator=(const SlowDownload&) = delete;

  void tend(Outcome& outcome) {
    if (fd_ < 0) open();
    if (fd_ < 0 || holding_) return;
    if (sent_ < request_.size()) {
      const ssize_t n = ::send(fd_, request_.data() + sent_, request_.size() - sent_,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent_ += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) return restart();
      if (sent_ < request_.size()) return;
    }
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        answer_.append(buffer, static_cast<std::size_t>(n));
        if (read_enough(outcome)) return;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        // Closed before its answer's head had come (to make room, say): status 0.
        if (answer_.find("\r\n\r\n") == std::string::npos) {
          outcome.add("download", 0, "");
        } else {
          const auto answer = testing::parse_answer(answer_);
          outcome.add("download", answer.status, answer.body);
        }
        return restart();
      }
      return;
    }
  }

 private:
  // True once the head of a 200 has come (then the download is held), or a
  // whole other answer (then it is noted and begun again).
  bool read_enough(Outcome& outcome) {
    const auto head_end = answer_.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    const auto answer = testing::parse_answer(answer_);
    if (answer.status == 200) {
      outcome.add("download", 200, "");
      holding_ = true;
      return true;
    }
    const auto length = answer.header("content-length");
    if (length && answer_.size() - head_end - 4 < std::stoul(*length)) return false;
    outcome.add("download", answer.status, answer.body, answer.has_header("retry-after"));
    restart();
    return true;
  }

  void open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sent_ = 0;
    answer_.clear();
    holding_ = false;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void restart() {
    close();
    open();
  }

  unsigned short port_;
  const std::string& request_;
  int fd_ = -1;
  std::size_t sent_ = 0;
  std::string answer_;
  bool holding_ = false;
};

// An ordinary request on a connection of its own: its status and body; 0
// and why when no answer came within ANSWER_WAIT.
std::pair<int, std::string> ask(const ServerFixture& server, const std::string& request) {
  try {
    testing::HttpConnection connection(server.port(), ANSWER_WAIT);
    const auto answer = connection.exchange(request);
    return {answer.status, answer.body};
  } catch (const std::exception& e) {
    return {0, e.what()};
  }
}

// The job id of a large file that the paired device uploads; empty when the
// upload failed (said as a test failure).
std::string upload_large_file(const ServerFixture& server) {
  MultipartForm large;
  large.file("files", "large.pdf", testing::pdf_of_size(FILE_SIZE), "application/pdf");
  const auto uploaded = server.post_form("/api/upload", large);
  EXPECT_EQ(uploaded.status, 202) << uploaded.body;
  if (uploaded.status != 202) return "";
  return json::parse(uploaded.body)["jobs"][0]["id"].get<std::string>();
}

// The request of an ordinary upload by a device of its own, added now.
std::string another_devices_upload(ServerFixture& server) {
  const testing::Credential other = server.add_device("另一台手机");
  MultipartForm small;
  small.file("files", "ordinary.pdf", testing::make_pdf(1), "application/pdf");
  return testing::request_text(
      "POST", "/api/upload", {ServerFixture::bearer(other), {"content-type", small.content_type()}},
      small.body());
}

TEST(DownloadFlood, OneDevicesSlowDownloadsLeaveTheOthersUploadsAndTheHealthCheck) {
  testing::raise_own_open_files_limit();
  ServerFixture server({.open_files_limit = {{.soft = SERVER_FILES, .hard = SERVER_FILES}}});
  const std::string id = upload_large_file(server);
  ASSERT_FALSE(id.empty());
  const std::string download_request = testing::request_text(
      "GET", "/api/jobs/" + id + "/file", {ServerFixture::bearer(server.device())});
  const std::string upload_request = another_devices_upload(server);
  const std::string health_request = testing::request_text("GET", "/healthz", {});

  Outcome outcome;
  std::atomic<bool> stop = false;
  std::thread downloads([&] {
    std::vector<std::unique_ptr<SlowDownload>> flood;
    for (std::size_t i = 0; i < DOWNLOADS; ++i) {
      flood.push_back(std::make_unique<SlowDownload>(server.port(), download_request));
    }
    while (!stop) {
      for (auto& download : flood) download->tend(outcome);
      std::this_thread::sleep_for(TEND_EVERY);
    }
  });  // the downloads close when the thread ends
  // The flood's downloads have begun before the other device comes.
  std::this_thread::sleep_for(2s);
  std::vector<std::thread> others;
  for (int i = 0; i < UPLOADERS; ++i) {
    others.emplace_back([&] {
      while (!stop) {
        const auto [status, body] = ask(server, upload_request);
        outcome.add("other device's upload", status, body);
      }
    });
  }
  others.emplace_back([&] {
    while (!stop) {
      const auto [status, body] = ask(server, health_request);
      outcome.add("health check", status, body);
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(FLOOD_TIME);
  stop = true;
  for (auto& other_client : others) other_client.join();
  downloads.join();

  std::cout << "answers:";
  for (const auto& [key, count] : outcome.statuses) {
    std::cout << " " << key.first << " " << key.second << ": " << count;
  }
  std::cout << "\n";
  EXPECT_GT((outcome.statuses[{"other device's upload", 202}]), 0u);
  EXPECT_GT((outcome.statuses[{"health check", 200}]), 0u);
  for (const auto& [key, count] : outcome.statuses) {
    const auto& [who, status] = key;
    if (who == "download") {
      EXPECT_TRUE(status == 0 || status == 200 || status == 429 || status == 503)
          << who << " answered " << status << " (" << count << " times)";
    } else {
      EXPECT_TRUE(status == 200 || status == 202)
          << who << " answered " << status << " (" << count << " times)";
    }
  }
  EXPECT_GT((outcome.statuses[{"download", 429}]), 0u) << "no download was refused for its device";
  for (const auto& [refusal, count] : outcome.refusals) {
    const auto& [who, body, retry_after] = refusal;
    const json text = json::parse(body, nullptr, false);
    EXPECT_TRUE(text == json({{"error", TOO_MANY}}) || text == json({{"error", NO_ROOM}}))
        << who << ": " << body << " (" << count << " times)";
    EXPECT_TRUE(retry_after) << who << ": " << body << " without a retry time";
  }
  const std::string log = server.log();
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log.substr(0, 4000);
}

// Many devices' slow downloads fill the share of the room that transfers may
// take: a device that has none gets its upload through all the same, for
// which the slowest download of a device holding the most is ended, and the
// downloads beyond the share are refused in words with a retry time.
TEST(DownloadFlood, ManyDevicesDownloadsMakeRoomForAnotherDevicesUpload) {
  constexpr int DEVICES = 10;
  testing::raise_own_open_files_limit();
  ServerFixture server({.open_files_limit = {{.soft = SERVER_FILES, .hard = SERVER_FILES}}});
  const std::string id = upload_large_file(server);
  ASSERT_FALSE(id.empty());
  std::vector<std::string> requests;
  for (int i = 0; i < DEVICES; ++i) {
    const auto device = server.add_device(fmt::format("手机 {}", i));
    requests.push_back(
        testing::request_text("GET", "/api/jobs/" + id + "/file", {ServerFixture::bearer(device)}));
  }
  const std::string upload_request = another_devices_upload(server);

  Outcome outcome;
  std::atomic<bool> stop = false;
  std::thread downloads([&] {
    std::vector<std::unique_ptr<SlowDownload>> flood;
    for (const std::string& request : requests) {
      for (std::size_t i = 0; i < TRANSFERS_PER_DEVICE; ++i) {
        flood.push_back(std::make_unique<SlowDownload>(server.port(), request));
      }
    }
    while (!stop) {
      for (auto& download : flood) download->tend(outcome);
      std::this_thread::sleep_for(TEND_EVERY);
    }
  });
  std::this_thread::sleep_for(3s);
  std::map<int, int> uploads;
  for (int i = 0; i < UPLOADERS; ++i) ++uploads[ask(server, upload_request).first];
  stop = true;
  downloads.join();

  EXPECT_EQ(uploads, (std::map<int, int>{{202, UPLOADERS}})) << "the other device's uploads";
  EXPECT_GT((outcome.statuses[{"download", 503}]), 0u) << "the share was never full";
  for (const auto& [refusal, count] : outcome.refusals) {
    const auto& [who, body, retry_after] = refusal;
    EXPECT_EQ(json::parse(body, nullptr, false), json({{"error", NO_ROOM}})) << who << ": " << body;
    EXPECT_TRUE(retry_after) << who << ": " << body << " without a retry time";
  }
  const std::string log = server.log();
  EXPECT_NE(log.find("已结束最慢的传输"), std::string::npos) << "no transfer was ended for room";
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log.substr(0, 4000);
}

}  // namespace
}  // namespace orvane::hostile_test
