// Many uploads of one device come in at once, trickling or at 2 KB/s, against
// the real server under a small open-files limit. An upload is a transfer of
// its device, which holds only a few at once: the others are refused in the
// server's own words with a retry time, before their files are opened. While
// the flood goes on another device's uploads are all accepted, a job held in
// CUPS prints and is followed into the store, and the health check is
// answered; no upload fails for want of a descriptor, and after the flood an
// ordinary upload prints.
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
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/uuid.hpp"
#include "database/job_status.hpp"
#include "database/jobs.hpp"
#include "support/eventually.hpp"
#include "support/open_files.hpp"
#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace orvane::hostile_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::MultipartForm;
using testing::ServerFixture;

// The server's open-files limit, and how many uploads the flood keeps going.
constexpr std::size_t SERVER_FILES = 256;
constexpr std::size_t FLOOD = 300;
constexpr auto TEND_EVERY = 100ms;
constexpr std::string_view NO_ROOM = "服务器连接数已满，请稍后重试";
constexpr std::string_view TOO_MANY = "同时进行的上传和下载过多，请等当前的完成后再试";
// How many uploads the other device makes while the flood goes on.
constexpr int OTHER_UPLOADS = 10;

// What the flood's uploads got: answers by status, the texts of the answers
// other than 202, and connections the server closed without an answer.
struct Outcome {
  std::mutex mutex;
  std::map<int, std::size_t> statuses;
  // (status, body, Retry-After given)
  std::map<std::tuple<int, std::string, bool>, std::size_t> refusals;
  std::size_t closed = 0;
};

// One upload of the flood: its head and the form's start at once, then the
// file `pace` bytes at a time; opened again once it has ended.
class FloodUpload {
 public:
  FloodUpload(unsigned short port, const std::string& request, std::size_t pace)
      : port_(port), request_(request), pace_(pace) {
    open();
  }
  ~FloodUpload() { close(); }
  FloodUpload(const FloodUpload&) = delete;
  FloodUpload& operator=(const FloodUpload&) = delete;

  // Reads what came, records an ended upload and starts another, or sends
  // the next piece.
  void tend(Outcome& outcome) {
    char buffer[4096];
    bool ended = fd_ < 0;
    for (;;) {
      if (ended) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        answer_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      break;
    }
    if (!ended && sent_ < request_.size()) {
      const std::size_t piece = sent_ == 0 ? head_size() : std::min(pace_, request_.size() - sent_);
      const ssize_t n = ::send(fd_, request_.data() + sent_, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent_ += static_cast<std::size_t>(n);
      ended = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN;
    }
    if (!ended) return;
    record(outcome);
    close();
    open();
  }

 private:
  // The request head and the form up to the file's first byte.
  std::size_t head_size() const { return request_.find("\r\n\r\n%PDF") + 4; }

  void record(Outcome& outcome) const {
    std::lock_guard lock(outcome.mutex);
    if (!answer_.starts_with("HTTP/1.1 ") || answer_.size() < 12) {
      ++outcome.closed;
      return;
    }
    const int status = std::stoi(answer_.substr(9, 3));
    ++outcome.statuses[status];
    const auto body = answer_.find("\r\n\r\n");
    if (status != 202) {
      const std::string head = answer_.substr(0, body);
      const bool retry_after = head.find("\r\nretry-after:") != std::string::npos ||
                               head.find("\r\nRetry-After:") != std::string::npos;
      ++outcome.refusals[{status, body == std::string::npos ? "" : answer_.substr(body + 4, 200),
                          retry_after}];
    }
  }

  void open() {
    fd_ = testing::connect_without_waiting(port_);
    sent_ = 0;
    answer_.clear();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  unsigned short port_;
  const std::string& request_;
  std::size_t pace_;
  int fd_ = -1;
  std::size_t sent_ = 0;
  std::string answer_;
};

// The whole upload request of the flood, with a file of `file_size` bytes.
std::string flood_request(const ServerFixture& server, std::size_t file_size) {
  MultipartForm form;
  form.file("files", "flood.pdf", testing::pdf_of_size(file_size), "application/pdf");
  const std::string body = form.body();
  return fmt::format(
      "POST /api/upload HTTP/1.1\r\nhost: 127.0.0.1:{}\r\nauthorization: Bearer {}\r\n"
      "content-type: {}\r\ncontent-length: {}\r\nconnection: close\r\n\r\n{}",
      server.port(), server.device().token, form.content_type(), body.size(), body);
}

json body_json(const testing::HttpAnswer& answer) {
  return json::parse(answer.body, nullptr, false);
}

// A job's status as the store holds it, read by the test itself.
std::string stored_status(const ServerFixture& server, const std::string& id) {
  auto job = database::blocking::find_job(server.db(), *parse_uuid(id));
  return job && *job ? std::string(database::job_status_text((*job)->status)) : "";
}

// An upload of an ordinary PDF by `device`.
testing::HttpAnswer upload_as(const ServerFixture& server, const testing::Credential& device) {
  MultipartForm form;
  form.file("files", "ordinary.pdf", testing::make_pdf(2), "application/pdf");
  return server.request("POST", "/api/upload",
                        {ServerFixture::bearer(device), {"content-type", form.content_type()}},
                        form.body());
}

// An ordinary client of `device`: the health check, an upload and its
// printing through CUPS to the end. Empty when all went well, else what failed.
std::string ordinary_client(const ServerFixture& server, const testing::Credential& device) {
  try {
    const auto health = server.request("GET", "/healthz");
    if (health.status != 200) return fmt::format("/healthz: {} {}", health.status, health.body);
    const auto uploaded = upload_as(server, device);
    if (uploaded.status != 202) return fmt::format("upload: {} {}", uploaded.status, uploaded.body);
    const std::string id = body_json(uploaded)["jobs"][0]["id"].get<std::string>();
    const auto printed =
        server.request("POST", "/api/jobs/" + id + "/print", {ServerFixture::bearer(device)});
    if (printed.status != 202) return fmt::format("print: {} {}", printed.status, printed.body);
    testing::eventually([&] { return stored_status(server, id) == "completed"; }, 30s);
    const std::string status = stored_status(server, id);
    return status == "completed" ? "" : "the job is " + status;
  } catch (const std::exception& e) {
    return e.what();
  }
}

struct Case {
  std::string what;
  std::size_t file_size;
  std::size_t pace;  // bytes each upload sends per TEND_EVERY
  // The uploads keep the server waiting, so it may close them to make room;
  // otherwise it cannot.
  bool trickle;
};

void flood_and_check(const Case& c) {
  ServerFixture server({.open_files_limit = {{.soft = SERVER_FILES, .hard = SERVER_FILES}}});
  const std::string request = flood_request(server, c.file_size);
  const testing::Credential other = server.add_device("另一台手机");

  // A job that CUPS holds (its printer stopped) until the flood is on.
  ASSERT_EQ(server.cups()->tool("/usr/sbin/cupsdisable", testing::PrivateCups::QUEUE), 0);
  MultipartForm held_form;
  held_form.file("files", "held.pdf", testing::make_pdf(1), "application/pdf");
  const auto held_upload = server.post_form("/api/upload", held_form);
  ASSERT_EQ(held_upload.status, 202) << held_upload.body;
  const std::string held = body_json(held_upload)["jobs"][0]["id"].get<std::string>();
  ASSERT_EQ(server.device_request("POST", "/api/jobs/" + held + "/print").status, 202);
  ASSERT_TRUE(testing::eventually([&] { return stored_status(server, held) == "submitted"; }, 30s));

  Outcome outcome;
  std::atomic<bool> stop = false;
  std::thread flood([&] {
    std::vector<std::unique_ptr<FloodUpload>> uploads;
    for (std::size_t i = 0; i < FLOOD; ++i) {
      uploads.push_back(std::make_unique<FloodUpload>(server.port(), request, c.pace));
    }
    while (!stop) {
      for (auto& upload : uploads) upload->tend(outcome);
      std::this_thread::sleep_for(TEND_EVERY);
    }
  });
  // Room runs short once the flood's uploads have their files open: then
  // the held job prints, its state followed through CUPS into the store.
  std::this_thread::sleep_for(3s);
  const auto flooded = [&] {
    std::lock_guard lock(outcome.mutex);
    return outcome.closed + outcome.statuses[503] + outcome.statuses[429];
  };
  EXPECT_TRUE(testing::eventually([&] { return flooded() > 0; }, 20s))
      << "the flood never filled the server";
  // Another device uploads as the flood goes on.
  std::map<int, int> other_answers;
  for (int i = 0; i < OTHER_UPLOADS; ++i) {
    try {
      ++other_answers[upload_as(server, other).status];
    } catch (const std::exception&) {
      ++other_answers[0];
    }
  }
  EXPECT_EQ(other_answers, (std::map<int, int>{{202, OTHER_UPLOADS}}))
      << "the other device's uploads during the flood";
  EXPECT_EQ(server.cups()->tool("/usr/sbin/cupsenable", testing::PrivateCups::QUEUE), 0);
  EXPECT_TRUE(testing::eventually([&] { return stored_status(server, held) == "completed"; }, 30s))
      << "the held job while the flood goes on: " << stored_status(server, held);
  // Health checks keep being answered (once the listen queue, full of the
  // flood's connections, reaches them).
  std::string health;
  try {
    const auto answer = server.request("GET", "/healthz");
    if (answer.status != 200) health = fmt::format("{} {}", answer.status, answer.body);
  } catch (const std::exception& e) {
    health = e.what();
  }
  EXPECT_EQ(health, "") << "/healthz during the flood";
  if (!c.trickle) {
    // At 2 KB/s an upload takes seconds to send, more on a busy
    // machine: the flood goes on until one has been answered, however soon
    // the held job ended.
    testing::eventually(
        [&] {
          std::lock_guard lock(outcome.mutex);
          return outcome.statuses.contains(202);
        },
        30s);
  }
  stop = true;
  flood.join();

  std::cout << c.what << ": answers";
  for (const auto& [status, count] : outcome.statuses) std::cout << " " << status << ": " << count;
  std::cout << ", closed without an answer: " << outcome.closed << "\n";
  EXPECT_EQ(ordinary_client(server, other), "") << "an ordinary client after the flood";
  for (const auto& [refusal, count] : outcome.refusals) {
    const auto& [status, body, retry_after] = refusal;
    const json text = json::parse(body, nullptr, false);
    if (status == 429) {
      EXPECT_EQ(text, json({{"error", TOO_MANY}})) << body;
    } else {
      EXPECT_EQ(status, 503) << body << " (" << count << " times)";
      EXPECT_EQ(text, json({{"error", NO_ROOM}})) << body;
    }
    EXPECT_TRUE(retry_after) << status << " " << body << " without a retry time";
  }
  EXPECT_GT(outcome.statuses[429], 0u) << "no upload of the flood was refused for its device";
  if (!c.trickle) {
    EXPECT_GT(outcome.statuses[202], 0u) << "no upload of the flood got through";
  }
  const std::string log = server.log();
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log.substr(0, 4000);
}

TEST(UploadFlood, OneDevicesUploadsLeaveTheOthersUploadingAndTheReserveHeld) {
  // The test itself holds the flood's descriptors.
  testing::raise_own_open_files_limit();
  const std::vector<Case> cases = {
      {"uploads that trickle in below 1 KiB/s", 64 * 1024, 50, true},
      {"uploads at 2 KB/s, above the slowness rule", 16 * 1024, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    flood_and_check(c);
  }
}

}  // namespace
}  // namespace orvane::hostile_test
