// A hostile client that holds thousands of event streams with one device's token: each
// connection asks for the stream at once and reads what comes; one that ends (the server closed
// it, or refused it) is opened again after the retry time the server names (30 s), as a browser's
// EventSource does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hostile/hostile_loads.hpp"

namespace orvane::bench {

class StreamFlood : public PolledConnections {
 public:
  StreamFlood(unsigned short port, std::size_t count, const std::string& device_token);
  ~StreamFlood() override;

  // Waits until each connection has had an answer or `patience` passes; gives how many have.
  std::size_t wait_answered(std::chrono::milliseconds patience) const;
  std::string summary() const override;

 private:
  // What one connection's stream has shown so far.
  struct Stream {
    int status = 0;         // of the answer, once its status line has come
    bool said_why = false;  // the "stream-ended" event came
    std::string unread;     // what came and was not looked at yet (a marker cut in two)
  };

  bool on_established(std::size_t index, int fd) override;
  void on_received(std::size_t index, std::string_view bytes) override;
  void on_ended(std::size_t index) override;

  std::string request_;
  std::vector<Stream> streams_;
  std::size_t streaming_ = 0;  // streams open now (the polling thread's)
  std::atomic<std::size_t> most_streaming_{0};
  std::atomic<long> streams_opened_{0};     // 200 answers
  std::atomic<long> ended_with_reason_{0};  // streams the server ended, saying why
  std::atomic<long> ended_silently_{0};     // streams the server ended without a word
  std::atomic<long> refused_{0};            // answers other than 200
  std::atomic<long> closed_unanswered_{0};  // connections closed before any answer
};

}  // namespace orvane::bench
