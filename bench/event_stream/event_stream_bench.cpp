// 500 open event streams on the real server, four for each of 125 paired
// devices (a credential keeps at most four): the time from one publish (a
// settings update) until every stream has received the event, and the
// server's resident memory per open stream.
//
// The delivery time runs from sending the settings update until a stream has
// read its event, so it includes the update itself: an upper bound of the
// time from the publish.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "report/figure.hpp"
#include "support/open_files.hpp"
#include "support/process_status.hpp"
#include "support/server_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvane::testing::ServerFixture;

constexpr int STREAMS = 500;
constexpr int STREAMS_PER_DEVICE = 4;
constexpr int ROUNDS = 20;
constexpr double WORST_TARGET_MS = 50;
constexpr double MEMORY_TARGET_KB = 20;

long resident_kb(pid_t pid) {
  return static_cast<long>(orvane::testing::process_status_value(pid, "VmRSS"));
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

// Sends one settings update as the paired device and reads its whole answer.
void update_settings(const ServerFixture& server, int copies) {
  const auto answer =
      server.send_json("PATCH", "/api/settings", fmt::format(R"({{"copies":{}}})", copies),
                       {ServerFixture::bearer(server.device())});
  if (answer.status != 200) throw std::runtime_error("update failed: " + answer.body);
}

}  // namespace

int main() {
  orvane::testing::raise_own_open_files_limit(4096);

  // A store with paired devices; the server quiet.
  ServerFixture server({.with_cups = false, .env = {{"SPDLOG_LEVEL", "off"}}});
  std::vector<std::string> requests;
  for (int i = 0; i < STREAMS / STREAMS_PER_DEVICE; ++i) {
    requests.push_back(fmt::format(
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n\r\n",
        server.add_device(fmt::format("设备 {}", i)).token));
  }
  const unsigned short port = server.port();
  update_settings(server, 2);  // warm up the store and the answer path
  std::this_thread::sleep_for(200ms);
  const long before_kb = resident_kb(server.pid());

  std::vector<Stream> streams(STREAMS);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    streams[i].fd = connect_to(port);
    send_all(streams[i].fd, requests[i / STREAMS_PER_DEVICE]);
  }
  wait_for(streams, "event: connected\n");
  std::this_thread::sleep_for(200ms);
  const long after_kb = resident_kb(server.pid());

  std::vector<double> worst_ms;
  std::vector<double> all_ms;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto sent = Clock::now();
    update_settings(server, 3 + round % 10);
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
