// The HTTP/1.1 server: the accept loop and one coroutine per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/error.hpp"
#include "vivo/router.hpp"

namespace orvane::vivo {

struct ServeOptions {
  // How long one read (a request head, a piece of a body, a keep-alive wait)
  // may stall before the connection is closed.
  std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(30);
  // How long one write may stall (a client that stops reading an event stream).
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(60);
  // The most that one request body may hold.
  std::uint64_t body_limit = REQUEST_BODY_LIMIT;
};

// Accepts connections on `acceptor` for ever and serves each on its own
// coroutine (on its own strand of the acceptor's executor). A failed accept
// that concerns one connection is skipped; any other failure is logged
// ("accept error: {}") and accepting resumes after one second. Cancel the
// awaiting coroutine (or close the acceptor's context) to stop.
boost::asio::awaitable<Status> serve_http(boost::asio::ip::tcp::acceptor& acceptor,
                                          std::shared_ptr<const Router> router,
                                          ServeOptions options = {});

}  // namespace orvane::vivo
