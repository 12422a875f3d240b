// 500 open event streams on the real server: the time from one publish (a
// settings update) until every stream has received the event, and the
// server's resident memory per open stream.
//
// The delivery time runs from sending the settings update until a stream has
// read its event, so it includes the update itself: an upper bound of the
// time from the publish.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/tokens.hpp"
#include "report/figure.hpp"
#include "support/child_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int STREAMS = 500;
constexpr int ROUNDS = 20;
constexpr double WORST_TARGET_MS = 50;
constexpr double MEMORY_TARGET_KB = 20;

const std::string kToken = "bench-device-token-0123456789abcdefghijklmnop";

void add_device(const std::string& data_dir) {
  auto opened = orvane::database::blocking::open_database(data_dir);
  if (!opened) throw std::runtime_error(opened.error().report());
  auto lock = orvane::database::blocking::lock_database(opened->db);
  if (!lock) throw std::runtime_error(lock.error().report());
  auto inserted = (*lock)->execute(
      "INSERT INTO devices (id, name, token_hash, enabled, imported, created_at) "
      "VALUES (?1, 'bench', ?2, 1, 0, ?3)",
      {orvane::new_uuid_v4().to_string(), orvane::database::hash_token(kToken),
       orvane::format_store_time(orvane::now_utc())});
  if (!inserted) throw std::runtime_error(inserted.error().report());
}

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  throw std::runtime_error("no VmRSS");
}

int connect_to(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  return fd;
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

// One open stream: what it has read so far, and how far it has been searched.
struct Stream {
  int fd = -1;
  std::string seen;
  std::size_t searched = 0;
};

// Reads every stream until each holds `marker` past what was searched
// before; gives each stream's arrival time.
std::vector<Clock::time_point> wait_for(std::vector<Stream>& streams, const std::string& marker) {
  std::vector<Clock::time_point> arrived(streams.size());
  std::vector<bool> done(streams.size(), false);
  std::size_t remaining = streams.size();
  std::vector<pollfd> polls(streams.size());
  const auto deadline = Clock::now() + 10s;
  char buffer[4096];
  while (remaining > 0) {
    if (Clock::now() > deadline) throw std::runtime_error("streams did not receive " + marker);
    for (std::size_t i = 0; i < streams.size(); ++i) {
      polls[i] = pollfd{done[i] ? -1 : streams[i].fd, POLLIN, 0};
    }
    if (::poll(polls.data(), polls.size(), 1000) < 0) throw std::runtime_error("poll failed");
    const auto now = Clock::now();
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (done[i] || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(streams[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) throw std::runtime_error("a stream ended");
      streams[i].seen.append(buffer, static_cast<std::size_t>(n));
      const auto at = streams[i].seen.find(marker, streams[i].searched);
      if (at != std::string::npos) {
        streams[i].searched = at + marker.size();
        done[i] = true;
        arrived[i] = now;
        --remaining;
      }
    }
  }
  return arrived;
}

// Sends one settings update and reads its whole answer.
void update_settings(unsigned short port, int copies) {
  const std::string body = fmt::format(R"({{"copies":{}}})", copies);
  const int fd = connect_to(port);
  send_all(fd, fmt::format("PATCH /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Authorization: Bearer {}\r\nContent-Type: application/json\r\n"
                           "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                           kToken, body.size(), body));
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  ::close(fd);
  if (!answer.starts_with("HTTP/1.1 200")) throw std::runtime_error("update failed: " + answer);
}

}  // namespace

int main() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);

  orvane::testing::TempDir dir;
  const std::string data_dir = dir.path() + "/data";
  add_device(data_dir);
  const unsigned short port = orvane::testing::free_tcp_port();
  orvane::testing::ChildOptions options;
  options.env = {{"ORVANE_DATA_DIR", data_dir},
                 {"ORVANE_HOST", "127.0.0.1"},
                 {"ORVANE_PORT", std::to_string(port)},
                 {"SPDLOG_LEVEL", "off"}};
  orvane::testing::Child server(ORVANE_SERVER_BINARY, options);
  if (!orvane::testing::wait_until_http_answers(port, 20s)) {
    throw std::runtime_error("the server did not start");
  }
  update_settings(port, 2);  // warm up the store and the answer path
  std::this_thread::sleep_for(200ms);
  const long before_kb = resident_kb(server.pid());

  std::vector<Stream> streams(STREAMS);
  const std::string request = fmt::format(
      "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n\r\n", kToken);
  for (auto& stream : streams) {
    stream.fd = connect_to(port);
    send_all(stream.fd, request);
  }
  wait_for(streams, "event: connected\n");
  std::this_thread::sleep_for(200ms);
  const long after_kb = resident_kb(server.pid());

  std::vector<double> worst_ms;
  std::vector<double> all_ms;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto sent = Clock::now();
    update_settings(port, 3 + round % 10);
    const auto arrived = wait_for(streams, "event: settings\n");
    double worst = 0;
    for (const auto& at : arrived) {
      const double ms = std::chrono::duration<double, std::milli>(at - sent).count();
      all_ms.push_back(ms);
      worst = std::max(worst, ms);
    }
    worst_ms.push_back(worst);
  }
  std::sort(all_ms.begin(), all_ms.end());
  const double median = all_ms[all_ms.size() / 2];
  const double worst = *std::max_element(worst_ms.begin(), worst_ms.end());
  for (auto& stream : streams) ::close(stream.fd);

  std::printf(
      "event streams: %d open, %d publishes; the time runs from sending the settings "
      "update until a stream has read its event\n",
      STREAMS, ROUNDS);
  using orvane::bench::Goal;
  using orvane::bench::print_figure;
  print_figure("event_stream_delivery_median_ms", median, Goal::at_most, WORST_TARGET_MS, "ms");
  print_figure("event_stream_delivery_worst_ms", worst, Goal::at_most, WORST_TARGET_MS, "ms");
  print_figure("event_stream_kb_per_stream", static_cast<double>(after_kb - before_kb) / STREAMS,
               Goal::at_most, MEMORY_TARGET_KB, "KB");
  return 0;
}
