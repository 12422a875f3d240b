// One client floods the real server with idle and slow connections, more than
// its open-files limit allows: another client on the same address is still
// served, and the server does not log a loop of accept errors.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/open_files.hpp"
#include "support/server_fixture.hpp"

namespace orvane::hostile_test {
namespace {

using namespace std::chrono_literals;
using testing::HttpAnswer;
using testing::HttpConnection;
using testing::ServerFixture;

// The server's open-files limit, and how many connections the flood keeps open.
constexpr std::size_t SERVER_FILES = 256;
constexpr std::size_t FLOOD = 300;

// What a connection of the flood does: nothing after connecting, send a
// request head that never ends, or a request body that never ends, a byte
// at a time.
enum class Flood { idle, slow_head, slow_body };

// Connects without waiting (a full listen queue must not stall the flood)
// and keeps its connection going.
class FloodConnection {
 public:
  FloodConnection(unsigned short port, Flood kind) : kind_(kind) { open(port); }
  ~FloodConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  FloodConnection(const FloodConnection&) = delete;
  FloodConnection& operator=(const FloodConnection&) = delete;

  // A slow connection sends its next byte (or what it could not send yet),
  // and one that the server closed is opened again. Gives true when it was
  // reopened.
  bool tend(unsigned short port) {
    pollfd p{fd_, POLLIN, 0};
    bool closed = fd_ < 0 || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) &&
                              ::recv(fd_, scratch_, sizeof scratch_, MSG_DONTWAIT) <= 0);
    if (!closed && !unsent_.empty()) {
      const ssize_t n = ::send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) unsent_.erase(0, static_cast<std::size_t>(n));
      closed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN;
    }
    if (closed) {
      if (fd_ >= 0) ::close(fd_);
      open(port);
      return true;
    }
    if (kind_ != Flood::idle && unsent_.empty()) unsent_ = " ";
    return false;
  }

 private:
  void open(unsigned short port) {
    fd_ = testing::connect_without_waiting(port);
    unsent_.clear();
    if (kind_ == Flood::slow_head) {
      unsent_ = "GET /healthz HTTP/1.1\r\nhost: 127.0.0.1\r\nx-slow: ";
    } else if (kind_ == Flood::slow_body) {
      unsent_ =
          "POST /api/admin/session HTTP/1.1\r\nhost: 127.0.0.1\r\n"
          "content-type: application/json\r\ncontent-length: 100000\r\n\r\n{";
    }
  }

  int fd_ = -1;
  Flood kind_;
  std::string unsent_;
  char scratch_[256];
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Keeps FLOOD connections of the given kinds open against a server with
// SERVER_FILES descriptors while another client asks for the health check and
// the job list.
void flood_and_check(const std::vector<Flood>& kinds) {
  ServerFixture server(
      {.with_cups = false, .open_files_limit = {{.soft = SERVER_FILES, .hard = SERVER_FILES}}});

  std::atomic<bool> stop = false;
  std::atomic<std::size_t> reopened = 0;
  std::thread flood([&] {
    std::vector<std::unique_ptr<FloodConnection>> connections;
    for (std::size_t i = 0; i < FLOOD; ++i) {
      connections.push_back(
          std::make_unique<FloodConnection>(server.port(), kinds[i % kinds.size()]));
    }
    while (!stop) {
      for (auto& connection : connections) {
        if (connection->tend(server.port())) ++reopened;
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  // The flood is in place once the server has had to close some of it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (reopened < 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }

  const testing::Headers device{ServerFixture::bearer(server.device())};
  std::chrono::steady_clock::duration slowest{};
  for (int round = 0; round < 4; ++round) {
    for (const char* target : {"/healthz", "/api/jobs"}) {
      HttpAnswer answer;
      const auto start = std::chrono::steady_clock::now();
      try {
        HttpConnection client(server.port(), 10s);
        answer = client.exchange(testing::request_text("GET", target, device));
      } catch (const std::exception& e) {
        ADD_FAILURE() << target << " in round " << round << " under the flood: " << e.what();
      }
      slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
      EXPECT_EQ(answer.status, 200) << target << " in round " << round;
    }
    std::this_thread::sleep_for(100ms);
  }
  std::cout << "slowest answer under the flood: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms, "
            << reopened << " flood connections closed by the server\n";
  stop = true;
  flood.join();

  EXPECT_GE(reopened, 20u) << "the flood never filled the server";
  EXPECT_LE(count_of(server.log(), "accept error"), 1u) << server.log();
}

struct Case {
  std::string what;
  std::vector<Flood> kinds;  // taken in turn by the flood's connections
};

TEST(ConnectionFlood, IdleAndSlowConnectionsDoNotLockOthersOut) {
  // The test itself holds the flood's descriptors.
  testing::raise_own_open_files_limit();
  const std::vector<Case> cases = {
      {"idle connections and request heads that trickle in", {Flood::idle, Flood::slow_head}},
      {"request bodies that trickle in", {Flood::slow_body}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    flood_and_check(c.kinds);
  }
}

}  // namespace
}  // namespace orvane::hostile_test
