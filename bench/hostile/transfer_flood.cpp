/*
 * Opens many slow transfers against a server with one device's token, and separately measures the
 * resident memory the server needs for downloads whose clients stop reading. PacedConnections
 * keeps a status and the first answer bytes per connection and turns elapsed time into bytes to
 * move; SlowReaders spends those bytes on reading, PacedUploads on sending. Their hooks call
 * begin() when a connection is established and note_answer() for what arrives, and the reopening
 * delay depends on the status left behind. start_transfer_flood uploads a file first, since the
 * downloads need its job id, then starts the downloads and after them the uploads.
 */
#include "hostile/transfer_flood.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/process_status.hpp"
#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace orvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The retry time the server names when it refuses a transfer.
constexpr std::chrono::seconds TRANSFER_RETRY{10};
// The flood's pace, each way, and the size of what its uploads send.
constexpr std::size_t PACE = 2048;
// At PACE this file takes 1,048,576 / 2,048 = 512 s to send, so an accepted upload stays open for
// minutes.
constexpr std::size_t UPLOAD_SIZE = 1 << 20;
// The most a slow reader may read at once after a pause.
constexpr std::int64_t MOST_ALLOWANCE = 8 * 1024;

// The status of an answer whose first bytes `head` holds: 0 while its status line has not come,
// -1 for something else than an HTTP answer.
int status_of(const std::string& head) {
  // Waiting for the line end keeps a status cut in two from being read as a shorter number.
  // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 429 Too Many Requests" is parsed from "429"
  // on.
  if (head.find("\r\n") == std::string::npos) return 0;
  return head.starts_with("HTTP/1.1 ") ? std::atoi(head.c_str() + 9) : -1;
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// The lock lets text() walk the map while another thread adds to it; a status seen for the first
// time starts from zero.
void AnswerTally::add(int status) {
  std::lock_guard lock(mutex_);
  ++counts_[status];
}

std::string AnswerTally::text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  // The map is ordered by status, so {0: 2, 200: 5} reads "2 closed before an answer, 5 answered
  // 200".
  for (const auto& [status, count] : counts_) {
    if (!text.empty()) text += ", ";
    text += status == 0 ? fmt::format("{} closed before an answer", count)
                        : fmt::format("{} answered {}", count, status);
  }
  return text.empty() ? "no answer" : text;
}

// Does not start the connections: that is left to the subclass constructors, whose own members
// must exist first. Earning counts from this moment.
PacedConnections::PacedConnections(unsigned short port, std::size_t count, std::string request,
                                   std::size_t bytes_per_second)
    : PolledConnections(port, count),
      request_(std::move(request)),
      bytes_per_second_(bytes_per_second),
      last_round_(Clock::now()),
      status_(count),
      head_(count) {}

// A reopened connection must forget its last answer: with an old status left in place,
// note_answer() would ignore the new one.
void PacedConnections::begin(std::size_t index) {
  status_[index] = 0;
  head_[index].clear();
}

void PacedConnections::note_answer(std::size_t index, std::string_view bytes) {
  // Once the status is known the rest of the answer is skipped, so a request is tallied once.
  if (status_[index] != 0) return;
  std::string& head = head_[index];
  head.append(bytes.substr(0, std::min<std::size_t>(bytes.size(), 64)));
  status_[index] = status_of(head);
  if (status_[index] == 0) return;
  // A status of -1 (not HTTP) is tallied and counted too. The count is of answers, not
  // connections: one that is refused, reopened and refused again adds two.
  answers_.add(status_[index]);
  ++answered_;
}

// Cut down to whole bytes: at 2,048 B/s, 10 ms earn 20.
std::size_t PacedConnections::earned() {
  const auto now = Clock::now();
  const auto bytes = static_cast<std::size_t>(static_cast<double>(bytes_per_second_) *
                                              seconds_between(last_round_, now));
  // The clock stays put when less than a byte was earned, so the time adds up over the next
  // rounds. Moving it regardless would let very quick rounds earn nothing for ever.
  if (bytes > 0) last_round_ = now;
  return bytes;
}

// Goes into the tally but not into answered_, so wait_answered() does not take a closed connection
// for an answered one.
void PacedConnections::on_ended(std::size_t index) {
  if (status_[index] == 0) answers_.add(0);
}

std::chrono::milliseconds PacedConnections::reopen_delay(std::size_t index) const {
  // Reads the status of the connection that ended, which stays until begin() clears it. A finished
  // transfer (200) and a close without an answer (0) both give no delay.
  const bool refused = status_[index] == 429 || status_[index] == 503;
  return refused ? std::chrono::milliseconds(TRANSFER_RETRY) : std::chrono::milliseconds(0);
}

SlowReaders::SlowReaders(unsigned short port, std::size_t count, std::string request,
                         std::size_t bytes_per_second)
    : PacedConnections(port, count, std::move(request), bytes_per_second), allowance_(count) {
  // Started here and not in a base constructor, where allowance_ would not exist yet and virtual
  // calls would not reach this class's overrides.
  start();
}

// Stopped here, while allowance_ and this class's overrides still exist; a base destructor would
// be too late.
SlowReaders::~SlowReaders() { stop(); }

// Looks at the atomic counter every 20 ms, without a lock. The result is read afresh after the
// loop, so it can be above `wanted`.
std::size_t PacedConnections::wait_answered(std::size_t wanted,
                                            std::chrono::milliseconds patience) const {
  const auto end = Clock::now() + patience;
  while (answered_ < wanted && Clock::now() < end) std::this_thread::sleep_for(20ms);
  return answered_;
}

std::string SlowReaders::summary() const {
  return fmt::format("{} slow downloads ({} B/s each once answered): {}; {} failed to open",
                     count(), per_second(), answers().text(), open_failures_.load());
}

bool SlowReaders::on_established(std::size_t index, int fd) {
  begin(index);
  // Nothing of the file is earned yet, but the answer's head still gets through, since reading()
  // holds while the status is 0.
  allowance_[index] = 0;
  // The request has to go out in one piece: nothing in this class sends a remainder later, so a
  // short send is reported as a failure.
  return ::send(fd, request_.data(), request_.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
         static_cast<ssize_t>(request_.size());
}

void SlowReaders::on_received(std::size_t index, std::string_view bytes) {
  note_answer(index, bytes);
  // May go below zero when more arrived than was earned, and the debt is then waited out: 16,384
  // bytes taken at an allowance of 0 stop the reading for 8 s at 2,048 B/s.
  allowance_[index] -= static_cast<std::int64_t>(bytes.size());
}

void SlowReaders::on_round() {
  const auto bytes = static_cast<std::int64_t>(earned());
  if (bytes == 0) return;
  for (std::size_t i = 0; i < count(); ++i) {
    // Connections without a 200 earn nothing, as they are read freely. The cap equals 4 s of
    // earning at PACE, so a long gap between rounds does not end in a burst.
    if (status(i) == 200) allowance_[i] = std::min(allowance_[i] + bytes, MOST_ALLOWANCE);
  }
}

bool SlowReaders::reading(std::size_t index) const {
  // An answer other than a download is read whole, so that the connection's end is seen.
  return status(index) != 200 || allowance_[index] > 0;
}

// head_size_ is the offset of the file's first byte: the blank line right before "%PDF" is found
// and its four characters are passed. The request must therefore carry a PDF part. The search uses
// request_, because `request` has been moved from by then.
PacedUploads::PacedUploads(unsigned short port, std::size_t count, std::string request,
                           std::size_t bytes_per_second)
    : PacedConnections(port, count, std::move(request), bytes_per_second),
      head_size_(request_.find("\r\n\r\n%PDF") + 4),
      sent_(count) {
  start();
}

PacedUploads::~PacedUploads() { stop(); }

std::string PacedUploads::summary() const {
  return fmt::format("{} uploads at {} B/s each: {}; {} failed to open", count(), per_second(),
                     answers().text(), open_failures_.load());
}

bool PacedUploads::on_established(std::size_t index, int fd) {
  begin(index);
  // A partly sent head is fine here, unlike in SlowReaders: sent_ records how far it got and
  // on_round() sends the rest.
  const ssize_t n = ::send(fd, request_.data(), head_size_, MSG_NOSIGNAL | MSG_DONTWAIT);
  sent_[index] = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n >= 0;
}

void PacedUploads::on_received(std::size_t index, std::string_view bytes) {
  note_answer(index, bytes);
}

void PacedUploads::on_round() {
  const std::size_t bytes = earned();
  if (bytes == 0) return;
  for (std::size_t i = 0; i < count(); ++i) {
    const int fd = established_fd(i);
    // The head first, whole; then the file at the pace, until an answer comes.
    if (fd < 0 || status(i) != 0 || sent_[i] >= request_.size()) continue;
    // With a head of 400 bytes of which 150 went out, the next piece is the missing 250, whatever
    // was earned. After that a round that earned 204 bytes sends 204, or less at the request's
    // end.
    const std::size_t piece =
        sent_[i] < head_size_ ? head_size_ - sent_[i] : std::min(bytes, request_.size() - sent_[i]);
    const ssize_t n = ::send(fd, request_.data() + sent_[i], piece, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full send buffer or an error leaves sent_ as it was, so the same bytes are tried again
    // next round.
    if (n > 0) sent_[i] += static_cast<std::size_t>(n);
  }
}

TransferFlood::TransferFlood(std::unique_ptr<SlowReaders> downloads,
                             std::unique_ptr<PacedUploads> uploads)
    : downloads_(std::move(downloads)), uploads_(std::move(uploads)) {}

// Both are asked to stop before either is stopped, so that they can wind down side by side.
void TransferFlood::stop() {
  downloads_->request_stop();
  uploads_->request_stop();
  downloads_->stop();
  uploads_->stop();
}

std::string TransferFlood::summary() const {
  return downloads_->summary() + "; " + uploads_->summary();
}

std::string download_request(const std::string& id, const std::string& token) {
  return fmt::format(
      "GET /api/jobs/{}/file HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
      "Connection: close\r\n\r\n",
      id, token);
}

std::string upload_large_pdf(const testing::ServerFixture& server, const std::string& token,
                             std::size_t file_size) {
  testing::MultipartForm form;
  form.file("files", "大文件.pdf", testing::pdf_of_size(file_size), "application/pdf");
  const auto answer = server.request(
      "POST", "/api/upload",
      {{"authorization", "Bearer " + token}, {"content-type", form.content_type()}}, form.body());
  // Without a job there is no id to download, so any other status ends the run here.
  if (answer.status != 202) {
    throw std::runtime_error(
        fmt::format("the large PDF's upload answered {}: {}", answer.status, answer.body));
  }
  // The form held one file, so the first job is the one wanted. Malformed JSON or an id that is
  // not a string throws as well.
  return nlohmann::json::parse(answer.body)["jobs"][0]["id"];
}

std::unique_ptr<HostileLoad> start_transfer_flood(const testing::ServerFixture& server,
                                                  std::size_t downloads, std::size_t uploads,
                                                  std::size_t file_size) {
  const std::string& token = server.device().token;
  const std::string id = upload_large_pdf(server, token, file_size);
  testing::MultipartForm form;
  form.file("files", "慢慢传.pdf", testing::pdf_of_size(UPLOAD_SIZE), "application/pdf");
  const std::string upload = testing::request_text("POST", "/api/upload",
                                                   {{"authorization", "Bearer " + token},
                                                    {"content-type", form.content_type()},
                                                    {"connection", "close"}},
                                                   form.body());
  const auto start = Clock::now();
  auto slow_downloads =
      std::make_unique<SlowReaders>(server.port(), downloads, download_request(id, token), PACE);
  // The downloads get their answers, or 5 s, before the uploads compete with them.
  const std::size_t answered = slow_downloads->wait_answered(downloads, 5s);
  auto paced_uploads = std::make_unique<PacedUploads>(server.port(), uploads, upload, PACE);
  // Four uploads are left out of the wait, as those the server accepts go on sending: of 100, 96
  // answers are enough. `uploads` must be at least 4, since the subtraction is unsigned.
  const std::size_t uploads_answered = paced_uploads->wait_answered(uploads - 4, 5s);
  std::printf(
      "  %zu of %zu slow downloads answered, then %zu of %zu uploads (all but the few a device "
      "may hold), within %.1f s, before the second client starts\n",
      answered, downloads, uploads_answered, uploads, seconds_between(start, Clock::now()));
  return std::make_unique<TransferFlood>(std::move(slow_downloads), std::move(paced_uploads));
}

DownloadMemory measure_slow_downloads(testing::ServerFixture& server, std::size_t count,
                                      std::size_t file_size) {
  const std::string id = upload_large_pdf(server, server.device().token, file_size);
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < count; ++i) {
    // Each download has its own device, so what one device may hold does not limit the count.
    // Adding them before the first reading keeps their cost out of the difference.
    requests.push_back(download_request(id, server.add_device(fmt::format("手机 {}", i)).token));
  }
  DownloadMemory memory;
  std::this_thread::sleep_for(1s);
  memory.at_rest_bytes = testing::process_memory_bytes(server.pid(), "VmRSS");
  std::vector<int> sockets;
  for (const std::string& request : requests) {
    // The socket is listed before it connects, so that the loop at the end closes failed ones too.
    // Its receive buffer is set before connect(), in time for the window TCP offers.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockets.push_back(fd);
    // A small receive buffer: the client's side holds little of the file.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      continue;
    }
    // Its status line, and no more than that.
    std::string head;
    const auto deadline = Clock::now() + 10s;
    // Polling in steps of 100 ms keeps the deadline in force with a silent server, and reads of 64
    // bytes take hardly any of the file along with the status line.
    while (status_of(head) == 0 && Clock::now() < deadline) {
      pollfd poll_fd{fd, POLLIN, 0};
      if (::poll(&poll_fd, 1, 100) <= 0) continue;
      char buffer[64];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // Refused and failed downloads are left out, so the growth in memory is to be divided by
    // `held`, not by `count`.
    if (status_of(head) == 200) ++memory.held;
  }
  // The server fills each socket's send buffer and then waits on its client.
  std::this_thread::sleep_for(2s);
  memory.holding_bytes = testing::process_memory_bytes(server.pid(), "VmRSS");
  // Closed after the second reading, which needs the downloads still open; the pause that follows
  // gives the server time to let go of them.
  for (const int fd : sockets) ::close(fd);
  std::this_thread::sleep_for(3s);
  memory.after_bytes = testing::process_memory_bytes(server.pid(), "VmRSS");
  return memory;
}

}  // namespace orvane::bench
