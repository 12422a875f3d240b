// What the hostile client does to the server, each load running from its construction until
// stop(): the same request sent over and over from several connections at once, or thousands
// of connections held open, half of them idle and half sending a request head a byte at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::bench {

class HostileLoad {
 public:
  virtual ~HostileLoad() = default;
  // Asks the load to end (what fails from now on is not counted) without waiting for it.
  void request_stop() { stopping_ = true; }
  // Ends the load and waits for its threads.
  virtual void stop() = 0;
  // What the load did, for the log.
  virtual std::string summary() const = 0;

 protected:
  std::atomic<bool> stopping_{false};
};

// `connections` threads, each sending `request` over a kept-alive connection and reading the
// answer, again and again; a connection that fails or gets no answer within `answer_timeout`
// is replaced by a new one.
class RepeatedRequests : public HostileLoad {
 public:
  RepeatedRequests(unsigned short port, std::size_t connections, std::string request,
                   std::chrono::milliseconds answer_timeout);
  // Connection i sends requests[i % requests.size()] (several devices' requests, say).
  RepeatedRequests(unsigned short port, std::size_t connections, std::vector<std::string> requests,
                   std::chrono::milliseconds answer_timeout);
  ~RepeatedRequests() override;
  RepeatedRequests(const RepeatedRequests&) = delete;
  RepeatedRequests& operator=(const RepeatedRequests&) = delete;

  // A thread waiting for an answer ends when that answer comes, its time-out passes or the
  // server goes.
  void stop() override;
  std::string summary() const override;

 private:
  void run(const std::string& request);

  unsigned short port_;
  std::vector<std::string> requests_;
  std::chrono::milliseconds answer_timeout_;
  std::atomic<long> answered_{0};
  std::atomic<long> failed_{0};
  std::vector<std::thread> threads_;
};

// `count` connections to the server, each opened without waiting and opened again `reopen_after`
// after it ends, served by one thread that polls them all; what each connection does is the
// subclass's. A subclass starts the thread at the end of its constructor and stops it in its
// destructor.
class PolledConnections : public HostileLoad {
 public:
  ~PolledConnections() override;
  PolledConnections(const PolledConnections&) = delete;
  PolledConnections& operator=(const PolledConnections&) = delete;

  // Waits until every connection is established or `patience` passes; gives how many are.
  std::size_t wait_established(std::chrono::milliseconds patience) const;
  void stop() override;

 protected:
  PolledConnections(unsigned short port, std::size_t count,
                    std::chrono::milliseconds reopen_after = std::chrono::milliseconds(0));
  void start();

  // Connection `index` has just been established on `fd`; false drops it (it is opened again).
  virtual bool on_established(std::size_t index, int fd) = 0;
  // Bytes came on connection `index`.
  virtual void on_received(std::size_t index, std::string_view bytes) = 0;
  // The server ended connection `index`; it is opened again.
  virtual void on_ended(std::size_t index) = 0;
  // Once a round, after the connections were polled.
  virtual void on_round() {}
  // Whether connection `index`, established, is read this round (a slow reader is not, at times).
  virtual bool reading(std::size_t /*index*/) const { return true; }
  // How long connection `index`, which has just ended, waits before it is opened again.
  virtual std::chrono::milliseconds reopen_delay(std::size_t /*index*/) const {
    return reopen_after_;
  }

  // The socket of connection `index` while it is established, else -1.
  int established_fd(std::size_t index) const;
  std::size_t count() const { return connections_.size(); }

  std::atomic<std::size_t> established_{0};
  std::atomic<std::size_t> most_established_{0};
  std::atomic<long> open_failures_{0};

 private:
  struct Connection {
    int fd = -1;
    bool established = false;
    std::chrono::steady_clock::time_point reopen_at{};  // while closed
  };

  void run();
  void open(Connection& connection);
  void close(Connection& connection);

  unsigned short port_;
  std::chrono::milliseconds reopen_after_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

// `count` connections, every second one sending a request head that never ends, one byte
// every `pace`; the others send nothing. A connection the server closes is opened again.
class ConnectionFlood : public PolledConnections {
 public:
  ConnectionFlood(unsigned short port, std::size_t count, std::chrono::milliseconds pace);
  ~ConnectionFlood() override;

  std::string summary() const override;

 private:
  bool on_established(std::size_t index, int fd) override;
  void on_received(std::size_t, std::string_view) override {}
  void on_ended(std::size_t index) override;
  void on_round() override;

  std::chrono::milliseconds pace_;
  std::chrono::steady_clock::time_point next_byte_;
  std::vector<std::size_t> sent_;  // bytes of the request head so far, per connection
  std::atomic<long> closed_by_server_{0};
};

}  // namespace orvane::bench
