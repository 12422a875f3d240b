// The real server over loopback for the system operations: a fresh store, the
// application state without background tasks, the router over ApiImpl, and a
// plain socket client that reads whole answers and event streams.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/app_state.hpp"
#include "api/router_setup.hpp"
#include "integration/api_state/state_fixture.hpp"
#include "main/build_app_state.hpp"
#include "support/http_client.hpp"
#include "vivo/http_server.hpp"

namespace orvane::api::testing {

using Clock = std::chrono::steady_clock;

// An answer as read from the wire; the body of a chunked answer is unframed.
using Answer = orvane::testing::HttpAnswer;
using orvane::testing::parse_answer;

// One client connection on 127.0.0.1.
class Connection {
 public:
  explicit Connection(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  // Reads until `text` has arrived (true), the peer closed (false) or the
  // time is up (false).
  bool read_until(const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + limit;
    while (received_.find(text) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }

  // Reads until the peer closes the connection; false when the time is up.
  bool read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + limit;
    while (!closed_) {
      if (!read_some(deadline) && !closed_) return false;
    }
    return true;
  }

  const std::string& received() const { return received_; }
  bool closed() const { return closed_; }

 private:
  bool read_some(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

// A started server over a fresh store. Background tasks do not run; the
// heartbeat does (every 10 s; tests publish their own ticks).
class SystemServer : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    runtime::ServerConfig config;
    config.data_dir = dir_ / "data";
    config.host = boost::asio::ip::make_address("127.0.0.1");
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({config.host, 0});
    acceptor_.listen(1024);
    config.port = acceptor_.local_endpoint().port();
    port_ = config.port;
    auto built = startup::build_app_state(io_.get_executor(), db_, data_dir_, config,
                                          queue::default_pipeline_services(), {});
    ASSERT_TRUE(built.ok()) << built.error().report();
    state_ = *built;
  }

  // Starts serving; tests may change the state (update settings) before.
  void start() {
    boost::asio::co_spawn(io_, vivo::serve_http(acceptor_, build_router(state_), {}),
                          boost::asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    io_.stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    if (state_) state_->shutdown();
    state_.reset();
    StoreFixture::TearDown();
  }

  // Sends one request ("Connection: close") and reads its whole answer.
  Answer request(const std::string& method, const std::string& target,
                 const std::string& credential = {}, const std::string& body = {},
                 const std::string& host = "127.0.0.1") {
    Connection connection(port_);
    connection.send(request_text(method, target, credential, body, host));
    EXPECT_TRUE(connection.read_to_end(std::chrono::seconds(30))) << target;
    return parse_answer(connection.received());
  }

  // The request's text; `credential` is a header line ("Cookie: …" or
  // "Authorization: …") or empty.
  static std::string request_text(const std::string& method, const std::string& target,
                                  const std::string& credential, const std::string& body,
                                  const std::string& host = "127.0.0.1") {
    std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (!credential.empty()) text += credential + "\r\n";
    if (!body.empty() || method == "PATCH" || method == "POST") {
      text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n";
    }
    return text + "\r\n" + body;
  }

  // Waits until `predicate` holds, at most 5 s.
  template <class Predicate>
  static bool eventually(Predicate predicate) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!predicate()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static std::string device_cookie(const std::string& token) {
    return "Cookie: orvane_pair=" + token;
  }
  static std::string admin_cookie(const std::string& token) {
    return "Cookie: orvane_admin=" + token;
  }
  static std::string bearer(const std::string& token) { return "Authorization: Bearer " + token; }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::shared_ptr<AppState> state_;
  std::vector<std::thread> threads_;
};

}  // namespace orvane::api::testing
