// The HTTP/1.1 server: the accept loop and one coroutine per connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/error.hpp"
#include "vivo/router.hpp"

namespace orvane::vivo {

// The most that a request head (request line and header fields) may hold;
// a longer one is answered 431.
inline constexpr std::size_t REQUEST_HEAD_LIMIT = 64 * 1024;

struct ServeOptions {
  // How long one read (a request head, a piece of a body, a keep-alive wait)
  // may stall before the connection is closed.
  std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(30);
  // How long one write may stall (a client that stops reading an event stream).
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(60);
  // The most that one request body may hold.
  std::uint64_t body_limit = REQUEST_BODY_LIMIT;
  // How many descriptors connections may take at once, a connection's
  // socket and each file its request keeps open counting one each (0: as
  // many as the process has). Beyond it, connections that wait on their
  // client are closed to make room for new ones and for files, and a file
  // for which no room comes is refused (see connection_table.hpp).
  std::size_t max_connections = 0;
};

// Accepts connections on `acceptor` for ever and serves each on its own
// coroutine. Connections go to the `connection_executors` in turn; each of
// them should be an io_context run by one thread of its own, so that a
// connection's steps never hand over between threads. Without any, each
// connection runs on its own strand of the acceptor's executor. When
// connections run short (`max_connections`, or an accept that finds no
// descriptor left), those that wait on their client with no request under
// way, then those whose request body trickles in, are closed to make room,
// the longest waiting first (see connection_table.hpp); with nothing to
// close, accepting pauses briefly. A failed accept that concerns one
// connection is skipped; any other failure is logged once ("accept error:
// {}") until an accept succeeds again. Every connection is a task of a
// group: cancel the awaiting coroutine to stop, and it returns once
// accepting has stopped and every connection has ended.
boost::asio::awaitable<Status> serve_http(
    boost::asio::ip::tcp::acceptor& acceptor, std::shared_ptr<const Router> router,
    ServeOptions options = {}, std::vector<boost::asio::any_io_executor> connection_executors = {});

}  // namespace orvane::vivo
