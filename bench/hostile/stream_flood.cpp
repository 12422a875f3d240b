#include "hostile/stream_flood.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

namespace orvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view ENDED_MARKER = "event: stream-ended";
// The retry time that the server names when it ends a stream.
constexpr std::chrono::seconds STREAM_RETRY{30};

}  // namespace

StreamFlood::StreamFlood(unsigned short port, std::size_t count, const std::string& device_token)
    : PolledConnections(port, count, STREAM_RETRY),
      request_(fmt::format("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                           "{}\r\nAccept: text/event-stream\r\n\r\n",
                           device_token)),
      streams_(count) {
  start();
}

StreamFlood::~StreamFlood() { stop(); }

std::size_t StreamFlood::wait_answered(std::chrono::milliseconds patience) const {
  const auto end = Clock::now() + patience;
  auto answered = [this] { return static_cast<std::size_t>(streams_opened_ + refused_); };
  while (answered() < count() && Clock::now() < end) std::this_thread::sleep_for(20ms);
  return answered();
}

std::string StreamFlood::summary() const {
  return fmt::format(
      "{} connections asking for event streams with one device's token at once, each opened "
      "again 30 s after it ends: {} streams opened (at most {} open at once on the client's side), "
      "{} "
      "ended by the server saying why, {} ended without a word, {} answers other than 200, "
      "{} connections closed before an answer, {} failed to open",
      count(), streams_opened_.load(), most_streaming_.load(), ended_with_reason_.load(),
      ended_silently_.load(), refused_.load(), closed_unanswered_.load(), open_failures_.load());
}

bool StreamFlood::on_established(std::size_t index, int fd) {
  streams_[index] = Stream{};
  // The request is small: it goes out whole at once.
  return ::send(fd, request_.data(), request_.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
         static_cast<ssize_t>(request_.size());
}

void StreamFlood::on_received(std::size_t index, std::string_view bytes) {
  Stream& s = streams_[index];
  s.unread.append(bytes);
  if (s.status == 0) {
    if (s.unread.find("\r\n") == std::string::npos) return;
    s.status = s.unread.starts_with("HTTP/1.1 ") ? std::atoi(s.unread.c_str() + 9) : -1;
    if (s.status == 200) {
      ++streams_opened_;
      most_streaming_ = std::max(most_streaming_.load(), ++streaming_);
    } else {
      ++refused_;
    }
  }
  if (s.unread.find(ENDED_MARKER) != std::string::npos) s.said_why = true;
  if (s.unread.size() > ENDED_MARKER.size()) {
    s.unread.erase(0, s.unread.size() - ENDED_MARKER.size());
  }
}

void StreamFlood::on_ended(std::size_t index) {
  const Stream& s = streams_[index];
  if (s.status == 200) {
    --streaming_;
    ++(s.said_why ? ended_with_reason_ : ended_silently_);
  } else if (s.status == 0) {
    ++closed_unanswered_;
  }
}

}  // namespace orvane::bench
