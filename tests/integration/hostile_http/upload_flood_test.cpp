// Many uploads trickle in at once with a device token against the real
// server under a small open-files limit. Each upload holds a file beside its
// socket (and runs a printer check): the server counts them with the socket,
// so that the descriptors kept for its own work hold. No upload fails for
// want of a descriptor, one for which no room comes is refused in the
// server's own words, and while the flood goes on a job held in CUPS prints
// and is followed into the store, and the health check is answered; after
// it, an ordinary upload prints.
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

// What the flood's uploads got: answers by status, the texts of the answers
// other than 202, and connections the server closed without an answer.
struct Outcome {
  std::mutex mutex;
  std::map<int, std::size_t> statuses;
  std::map<std::pair<int, std::string>, std::size_t> refusals;  // (status, body)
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
      ++outcome.refusals[{status, body == std::string::npos ? "" : answer_.substr(body + 4, 200)}];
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

// An ordinary client: the health check, an upload and its printing through
// CUPS to the end. Empty when all went well, else what failed.
std::string ordinary_client(const ServerFixture& server) {
  try {
    const auto health = server.request("GET", "/healthz");
    if (health.status != 200) return fmt::format("/healthz: {} {}", health.status, health.body);
    MultipartForm form;
    form.file("files", "ordinary.pdf", testing::make_pdf(2), "application/pdf");
    const auto uploaded = server.post_form("/api/upload", form);
    if (uploaded.status != 202) return fmt::format("upload: {} {}", uploaded.status, uploaded.body);
    const std::string id = body_json(uploaded)["jobs"][0]["id"].get<std::string>();
    const auto printed = server.device_request("POST", "/api/jobs/" + id + "/print");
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
  // otherwise it cannot, and some must be refused.
  bool trickle;
};

void flood_and_check(const Case& c) {
  ServerFixture server({.open_files_limit = {{.soft = SERVER_FILES, .hard = SERVER_FILES}}});
  const std::string request = flood_request(server, c.file_size);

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
    return outcome.closed + outcome.statuses[503];
  };
  EXPECT_TRUE(testing::eventually([&] { return flooded() > 0; }, 20s))
      << "the flood never filled the server";
  EXPECT_EQ(server.cups()->tool("/usr/sbin/cupsenable", testing::PrivateCups::QUEUE), 0);
  EXPECT_TRUE(testing::eventually([&] { return stored_status(server, held) == "completed"; }, 30s))
      << "the held job while the flood goes on: " << stored_status(server, held);
  // Health checks keep being answered (once the listen queue, full of the
  // flood's connections, reaches them).
  std::string health;
  if (c.trickle) {
    try {
      const auto answer = server.request("GET", "/healthz");
      if (answer.status != 200) health = fmt::format("{} {}", answer.status, answer.body);
    } catch (const std::exception& e) {
      health = e.what();
    }
  }
  EXPECT_EQ(health, "") << "/healthz during the flood";
  if (!c.trickle) {
    // At a fair pace an upload takes seconds to send, more on a busy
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
  EXPECT_EQ(ordinary_client(server), "") << "an ordinary client after the flood";
  for (const auto& [refusal, count] : outcome.refusals) {
    const auto& [status, body] = refusal;
    EXPECT_EQ(status, 503) << body << " (" << count << " times)";
    EXPECT_EQ(json::parse(body, nullptr, false), json({{"error", NO_ROOM}})) << body;
  }
  if (c.trickle) {
    EXPECT_GT(outcome.closed, 0u) << "no trickling upload was closed for room";
  } else {
    EXPECT_GT(outcome.statuses[202], 0u) << "no upload of the flood got through";
    EXPECT_GT(outcome.statuses[503], 0u) << "no upload of the flood was refused";
  }
  const std::string log = server.log();
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log.substr(0, 4000);
}

TEST(UploadFlood, UploadsCountTheirFilesAndNeverTakeTheServersReserve) {
  // The test itself holds the flood's descriptors.
  testing::raise_own_open_files_limit();
  const std::vector<Case> cases = {
      {"uploads that trickle in below 1 KiB/s", 64 * 1024, 50, true},
      {"uploads at a fair pace", 16 * 1024, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    flood_and_check(c);
  }
}

}  // namespace
}  // namespace orvane::hostile_test
