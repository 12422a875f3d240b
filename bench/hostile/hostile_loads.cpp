#include "hostile/hostile_loads.hpp"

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
    : RepeatedRequests(port, connections, std::vector<std::string>{std::move(request)},
                       answer_timeout) {}

RepeatedRequests::RepeatedRequests(unsigned short port, std::size_t connections,
                                   std::vector<std::string> requests,
                                   std::chrono::milliseconds answer_timeout)
    : port_(port), requests_(std::move(requests)), answer_timeout_(answer_timeout) {
  for (std::size_t i = 0; i < connections; ++i) {
    threads_.emplace_back([this, i] { run(requests_[i % requests_.size()]); });
  }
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

void RepeatedRequests::run(const std::string& request) {
  std::unique_ptr<testing::HttpConnection> connection;
  while (!stopping_) {
    try {
      if (!connection)
        connection = std::make_unique<testing::HttpConnection>(port_, answer_timeout_);
      if (!connection->send(request)) throw std::runtime_error("the server closed");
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

PolledConnections::PolledConnections(unsigned short port, std::size_t count,
                                     std::chrono::milliseconds reopen_after)
    : port_(port), reopen_after_(reopen_after), connections_(count) {}

PolledConnections::~PolledConnections() { stop(); }

void PolledConnections::start() {
  thread_ = std::thread([this] { run(); });
}

void PolledConnections::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::size_t PolledConnections::wait_established(std::chrono::milliseconds patience) const {
  const auto end = Clock::now() + patience;
  while (established_ < connections_.size() && Clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  return established_;
}

int PolledConnections::established_fd(std::size_t index) const {
  const Connection& c = connections_[index];
  return c.established ? c.fd : -1;
}

void PolledConnections::open(Connection& connection) {
  connection.fd = testing::connect_without_waiting(port_);
  if (connection.fd < 0) ++open_failures_;
}

void PolledConnections::close(Connection& connection) {
  if (connection.fd < 0) return;
  if (connection.established) --established_;
  ::close(connection.fd);
  connection.fd = -1;
  connection.established = false;
  connection.reopen_at =
      Clock::now() + reopen_delay(static_cast<std::size_t>(&connection - connections_.data()));
}

void PolledConnections::run() {
  for (auto& connection : connections_) open(connection);
  std::vector<pollfd> polls(connections_.size());
  while (!stopping_) {
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      const Connection& c = connections_[i];
      const short events = c.established ? (reading(i) ? POLLIN : 0) : POLLOUT;
      polls[i] = pollfd{c.fd, events, 0};
    }
    ::poll(polls.data(), polls.size(), 100);
    if (stopping_) break;
    most_established_ = std::max(most_established_.load(), established_.load());
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      Connection& c = connections_[i];
      if (c.fd < 0) {
        if (Clock::now() >= c.reopen_at) open(c);
        continue;
      }
      if (polls[i].revents == 0) continue;
      if (!c.established) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        c.established = error == 0;
        if (c.established) ++established_;
        if (!c.established || !on_established(i, c.fd)) {
          ++open_failures_;
          close(c);
        }
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        on_received(i, std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        on_ended(i);
        close(c);
      }
    }
    on_round();
  }
  for (auto& connection : connections_) close(connection);
}

ConnectionFlood::ConnectionFlood(unsigned short port, std::size_t count,
                                 std::chrono::milliseconds pace)
    : PolledConnections(port, count), pace_(pace), next_byte_(Clock::now() + pace), sent_(count) {
  start();
}

ConnectionFlood::~ConnectionFlood() { stop(); }

std::string ConnectionFlood::summary() const {
  return fmt::format(
      "{} connections (half idle, half sending a request head a byte at a time): at most {} "
      "established at once; {} closed by the server and opened again; {} failed to open",
      count(), most_established_.load(), closed_by_server_.load(), open_failures_.load());
}

bool ConnectionFlood::on_established(std::size_t index, int) {
  sent_[index] = 0;
  return true;
}

void ConnectionFlood::on_ended(std::size_t) { ++closed_by_server_; }

void ConnectionFlood::on_round() {
  if (Clock::now() < next_byte_) return;
  next_byte_ += pace_;
  // Every second connection is a slow one.
  for (std::size_t i = 1; i < count(); i += 2) {
    const int fd = established_fd(i);
    if (fd < 0) continue;
    const char byte = sent_[i] < SLOW_HEAD.size() ? SLOW_HEAD[sent_[i]] : 'a';
    if (::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent_[i];
  }
}

}  // namespace orvane::bench
