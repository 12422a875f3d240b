// The HTTP server's open connections and the room they may take. When they
// run short of room (their share of the process's descriptors, or an accept
// that found none left), connections that keep the server waiting on their
// client are closed to make room, as nginx closes its idle keep-alive
// connections: those with no request under way (idle between requests, or a
// request head still coming in) and requests whose body trickles in.
// Connections whose request the server works on, or whose client sends at a
// fair pace, are never closed for room.
//
// The room is counted in descriptors: a connection takes one for its socket,
// and its request more while it holds them beside it (an upload's file being
// written to disk, a program it runs), so that connections and what their
// requests open together never take the descriptors kept for the server's
// own work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "vivo/stream_table.hpp"
#include "vivo/transfer_table.hpp"

namespace orvane::vivo {

// A connection waiting for a request head may be closed to make room once it
// has waited this long: the head of a client that has just connected may
// already be read and not yet parsed.
inline constexpr auto HEAD_GRACE = std::chrono::milliseconds(100);
// A request body that has come for this long at less than this rate (on
// average since its head) counts as trickling in.
inline constexpr auto SLOW_BODY_GRACE = std::chrono::seconds(1);
inline constexpr std::uint64_t SLOW_BODY_BYTES_PER_SECOND = 1024;
// How long a request waits for room for its descriptors when there is none
// and no connection can be closed for it, before it is refused: meanwhile
// requests under way may end and give theirs back.
inline constexpr auto ROOM_WAIT = std::chrono::seconds(2);

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  using Clock = std::chrono::steady_clock;

  // What one connection shows the table of itself. Its own thread writes it
  // as the connection goes on; the acceptor reads it when it makes room.
  class Slot {
   public:
    explicit Slot(boost::asio::any_io_executor home) : home_(std::move(home)) {}

    // The socket that the table closes (on the connection's executor) to end
    // the connection; null once the connection has ended. Set and cleared on
    // that executor only.
    void attach(boost::asio::ip::tcp::socket* socket) { socket_ = socket; }

    // The connection waits for a request head: idle, or a head coming in.
    void awaiting_head(Clock::time_point now) {
      request_since_.store(0, std::memory_order_relaxed);
      head_since_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }
    // A request head has come: the request is under way.
    void request_started(Clock::time_point now) {
      head_since_.store(0, std::memory_order_relaxed);
      body_bytes_.store(0, std::memory_order_relaxed);
      request_since_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }
    // The request's body is awaited from the client (true) or has come (false).
    void reading_body(bool waiting) { in_body_read_.store(waiting, std::memory_order_relaxed); }
    void body_received(std::size_t bytes) {
      body_bytes_.fetch_add(bytes, std::memory_order_relaxed);
    }
    // The answer has gone and what the client still sends is read only so
    // that it sees the answer: the connection may be closed to make room at
    // once, before any other.
    void lingering() {
      lingering_.store(true, std::memory_order_relaxed);
      request_since_.store(0, std::memory_order_relaxed);
      head_since_.store(1, std::memory_order_relaxed);
    }

   private:
    bool closing() const { return closing_.load(std::memory_order_relaxed); }

    friend class ConnectionTable;
    // Since when the connection keeps the server waiting on its client in a
    // way that lets it be closed to make room (0: it does not): a request
    // head awaited for HEAD_GRACE or longer, or a body that trickles in.
    Clock::rep waiting_since(Clock::rep now) const;

    boost::asio::any_io_executor home_;
    boost::asio::ip::tcp::socket* socket_ = nullptr;
    std::atomic<Clock::rep> head_since_{0};     // 0: not waiting for a head
    std::atomic<Clock::rep> request_since_{0};  // 0: no request under way
    std::atomic<std::uint64_t> body_bytes_{0};
    std::atomic<bool> in_body_read_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> lingering_{false};
    std::size_t index_ = 0;  // in the table, under its lock
  };

  // `limit`: how many descriptors connections and their requests may take
  // at once; 0 for no limit of the table's own (room is then made only when
  // an accept fails). Sockets alone may take three quarters of it: the rest
  // is always there for requests, so that requests that all want more than
  // their socket cannot fill the room and stand still.
  explicit ConnectionTable(std::size_t limit) : limit_(limit), socket_limit_(limit - limit / 4) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Registers a connection that is served on `home`.
  std::shared_ptr<Slot> add(boost::asio::any_io_executor home);
  // Unregisters a connection that ends; on its own executor, before its
  // socket is closed.
  void remove(const std::shared_ptr<Slot>& slot);

  // Whether one more connection fits beside those open and what their
  // requests hold or wait for (those chosen to be closed count until they
  // have ended).
  bool has_room() const;

  // Takes room for `count` descriptors that a request of a connection served
  // on `home` opens beside its socket, given back with give_back(). When
  // there is none, closes connections that keep the server waiting on their
  // client as accepting does, and waits for room (before new connections),
  // at most ROOM_WAIT. Gives how many it took: `count`, or all the room kept
  // for requests when that is less; 0 when no room came. The table must be
  // owned by a shared_ptr.
  boost::asio::awaitable<std::size_t> take(std::size_t count, boost::asio::any_io_executor home);
  void give_back(std::size_t count);

  // Closes the connection of `slot` on its own executor (when it has not
  // ended yet): a transfer ended for room.
  static void end_connection(const std::weak_ptr<Slot>& slot);

  // How many connections have been chosen to be closed and have not ended yet.
  std::size_t closing_count() const;

  // Closes a batch of the connections that keep the server waiting on their
  // client (an eighth of them, at least one and at most 32), those that have
  // waited longest first: connections that wait for a request head (idle
  // between requests, or a head trickling in) and requests whose body
  // trickles in. Each is closed on its own executor, where it is spared when
  // meanwhile its request has come or bytes of it wait unread. Gives how
  // many it chose. The table must be owned by a shared_ptr.
  std::size_t make_room(Clock::time_point now);

  std::size_t limit() const { return limit_; }

  // The open event streams, counted here: they may take a share of the room.
  StreamTable& streams() { return streams_; }
  // The transfers under way (uploads, downloads), counted here: they may
  // take a share of the room.
  TransferTable& transfers() { return transfers_; }

 private:
  // On a chosen connection's executor: closes it, or spares it when it no
  // longer keeps the server waiting.
  void close_or_spare(const std::shared_ptr<Slot>& slot);
  // Room for `count` descriptors now; counts them when there is.
  bool try_take(std::size_t count);
  // Says (once a minute at most) that a request was refused for want of room.
  void log_refusal(Clock::time_point now);

  const std::size_t limit_;
  const std::size_t socket_limit_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Slot>> slots_;
  std::size_t closing_ = 0;  // slots chosen and not yet removed
  std::size_t held_ = 0;     // descriptors that requests hold beside their sockets
  std::size_t wanted_ = 0;   // descriptors that requests wait for
  std::atomic<Clock::rep> last_refusal_log_{0};
  StreamTable streams_{stream_share(limit_)};
  TransferTable transfers_{transfer_share(limit_)};
};

}  // namespace orvane::vivo
