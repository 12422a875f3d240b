#include "hostile/hostile_loads.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "support/http_client.hpp"

namespace orvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The slow connections' request head: never ends, whatever the pace.
constexpr std::string_view SLOW_HEAD = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";

}  // namespace

RepeatedRequests::RepeatedRequests(unsigned short port, std::size_t connections,
                                   std::string request, std::chrono::milliseconds answer_timeout)
    : port_(port), request_(std::move(request)), answer_timeout_(answer_timeout) {
  for (std::size_t i = 0; i < connections; ++i) threads_.emplace_back([this] { run(); });
}

RepeatedRequests::~RepeatedRequests() { stop(); }

void RepeatedRequests::stop() {
  stopping_ = true;
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

std::string RepeatedRequests::summary() const {
  return fmt::format("{} connections: {} answers, {} requests failed or got no answer in time",
                     threads_.size(), answered_.load(), failed_.load());
}

void RepeatedRequests::run() {
  std::unique_ptr<testing::HttpConnection> connection;
  while (!stopping_) {
    try {
      if (!connection)
        connection = std::make_unique<testing::HttpConnection>(port_, answer_timeout_);
      if (!connection->send(request_)) throw std::runtime_error("the server closed");
      const auto answer = connection->read_answer();
      ++answered_;
      if (answer.header("connection") == "close") connection.reset();
    } catch (const std::exception&) {
      connection.reset();
      if (stopping_) break;
      ++failed_;
      std::this_thread::sleep_for(50ms);
    }
  }
}

ConnectionFlood::ConnectionFlood(unsigned short port, std::size_t count,
                                 std::chrono::milliseconds pace)
    : port_(port), pace_(pace), connections_(count) {
  for (std::size_t i = 0; i < count; ++i) connections_[i].slow = i % 2 == 1;
  thread_ = std::thread([this] { run(); });
}

ConnectionFlood::~ConnectionFlood() { stop(); }

void ConnectionFlood::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::size_t ConnectionFlood::wait_established(std::chrono::milliseconds patience) const {
  const auto end = Clock::now() + patience;
  while (established_ < connections_.size() && Clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  return established_;
}

std::string ConnectionFlood::summary() const {
  return fmt::format(
      "{} connections (half idle, half sending a request head a byte at a time): at most {} "
      "established at once; {} closed by the server and opened again; {} failed to open",
      connections_.size(), most_established_.load(), closed_by_server_.load(),
      open_failures_.load());
}

void ConnectionFlood::open(Connection& connection) {
  connection.sent = 0;
  connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (connection.fd < 0) {
    ++open_failures_;
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(connection.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    connection.established = true;
    ++established_;
  } else if (errno != EINPROGRESS) {
    ++open_failures_;
    ::close(connection.fd);
    connection.fd = -1;
  }
}

void ConnectionFlood::close(Connection& connection) {
  if (connection.fd < 0) return;
  if (connection.established) --established_;
  ::close(connection.fd);
  connection.fd = -1;
  connection.established = false;
}

void ConnectionFlood::run() {
  for (auto& connection : connections_) open(connection);
  std::vector<pollfd> polls(connections_.size());
  auto next_byte = Clock::now() + pace_;
  while (!stopping_) {
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      const Connection& c = connections_[i];
      polls[i] = pollfd{c.fd, static_cast<short>(c.established ? POLLIN : POLLOUT), 0};
    }
    ::poll(polls.data(), polls.size(), 100);
    if (stopping_) break;
    most_established_ = std::max(most_established_.load(), established_.load());
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      Connection& c = connections_[i];
      if (c.fd < 0) {
        open(c);
        continue;
      }
      if (polls[i].revents == 0) continue;
      if (!c.established) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
          ++open_failures_;
          close(c);
        } else {
          c.established = true;
          ++established_;
        }
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ++closed_by_server_;
        close(c);
      }
    }
    if (Clock::now() >= next_byte) {
      next_byte += pace_;
      for (auto& c : connections_) {
        if (!c.slow || !c.established) continue;
        const char byte = c.sent < SLOW_HEAD.size() ? SLOW_HEAD[c.sent] : 'a';
        if (::send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++c.sent;
      }
    }
  }
  for (auto& connection : connections_) close(connection);
}

}  // namespace orvane::bench
