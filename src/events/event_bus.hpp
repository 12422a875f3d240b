// The in-process broadcast of events to every open event stream. Publishers
// never wait; each receiver holds up to 256 unread messages and skips the
// oldest ones when it falls further behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/json.hpp"

namespace orvane::events {

inline constexpr std::size_t EVENT_BUS_CAPACITY = 256;

// Event kinds carried by the bus ("connected" is the stream's own and never travels here).
inline constexpr std::string_view KIND_JOB = "job";
inline constexpr std::string_view KIND_JOB_DELETED = "job-deleted";
inline constexpr std::string_view KIND_DEVICE = "device";
inline constexpr std::string_view KIND_SETTINGS = "settings";
inline constexpr std::string_view KIND_HEARTBEAT = "heartbeat";
inline constexpr std::string_view KIND_PRINTER = "printer";

// One bus message: the event kind and its compact JSON payload. The payload
// is written once and shared by every receiver.
struct ServerEvent {
  std::string name;
  std::shared_ptr<const std::string> data;
};

// The receiver fell behind: this many messages were dropped before the next
// one it will get (the oldest still held).
struct Lagged {
  std::uint64_t skipped = 0;
};

// Every sending side is gone and the receiver has read all that was left.
struct BusClosed {};

using Received = std::variant<ServerEvent, Lagged, BusClosed>;

namespace detail {
struct BusState;
struct BusSender;
struct ReceiverSlot;
}  // namespace detail

// One subscriber of the bus, owned by one task. Gets every message published
// after it subscribed, in publishing order.
class EventReceiver {
 public:
  EventReceiver(EventReceiver&& other) noexcept;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  // The next message, a lag notice or the end; nothing when no message waits.
  std::optional<Received> try_receive();

  // Waits for the next message, a lag notice or the end.
  boost::asio::awaitable<Received> receive();

 private:
  friend class EventBus;
  EventReceiver(std::shared_ptr<detail::BusState> state,
                std::shared_ptr<detail::ReceiverSlot> slot);
  void release() noexcept;

  std::shared_ptr<detail::BusState> state_;
  std::shared_ptr<detail::ReceiverSlot> slot_;
};

// The sending side. Copies share one channel; when the last copy goes, the
// receivers learn that the bus is closed.
class EventBus {
 public:
  // A bus without receivers, `capacity` unread messages per receiver.
  explicit EventBus(std::size_t capacity = EVENT_BUS_CAPACITY);

  EventReceiver subscribe() const;

  // Sends to every current receiver; with none, the message is dropped.
  void send(ServerEvent event) const;

  std::size_t receiver_count() const;

 private:
  std::shared_ptr<detail::BusSender> sender_;
};

// Writes `payload` as compact JSON (members in ascending key order) and sends
// it under `kind`. A payload that cannot be written sends nothing.
void publish_event(const EventBus& bus, std::string_view kind, const Json& payload);

// Sends an already written payload under `kind`.
void publish_raw_event(const EventBus& bus, std::string_view kind, std::string payload);

}  // namespace orvane::events
