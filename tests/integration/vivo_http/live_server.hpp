// The real HTTP server on 127.0.0.1 and a free port, over the recording
// FakeVivoApi, and a plain blocking client that sends raw bytes.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "unit/vivo_router/fake_vivo_api.hpp"
#include "vivo/http_server.hpp"

namespace orvane::vivo::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Tcp = asio::ip::tcp;

class LiveServer {
 public:
  explicit LiveServer(ServeOptions options = {}) {
    RouterOptions router_options;
    router_options.api = api;
    router_options.blocking = pool_.get_executor();
    router_options.fallback = [](std::string_view) { return HttpResponse::text(404, "Not Found"); };
    auto router = build_router(std::move(router_options));
    acceptor_.open(Tcp::v4());
    acceptor_.set_option(Tcp::acceptor::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen(128);
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, serve_http(acceptor_, router, options), asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~LiveServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.join();
  }

  unsigned short port() const { return port_; }

  std::shared_ptr<FakeVivoApi> api = std::make_shared<FakeVivoApi>();

 private:
  asio::io_context io_;
  asio::thread_pool pool_{2};
  Tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::vector<std::thread> threads_;
};

// One client connection with a receive time-out, so that a hung server
// fails the test instead of blocking it.
class Client {
 public:
  explicit Client(unsigned short port, int timeout_ms = 5000) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void shutdown_send() { socket_.shutdown(Tcp::socket::shutdown_send); }

  // Reads one response; `head` for the answer to a HEAD request.
  http::response<http::string_body> read(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

  // Sends a request and reads its response.
  http::response<http::string_body> exchange(const std::string& request, bool head = false) {
    send(request);
    return read(head);
  }

  // Everything the server sends until it closes the connection, as sent.
  std::string read_to_end() {
    std::string raw(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    char piece[4096];
    boost::system::error_code ec;
    while (!ec) {
      const std::size_t n = socket_.read_some(asio::buffer(piece), ec);
      raw.append(piece, n);
    }
    return raw;
  }

  // True when the server closed the connection (end of stream).
  bool closed_by_server() {
    char c;
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(&c, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

 private:
  asio::io_context io_;
  Tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace orvane::vivo::testing
