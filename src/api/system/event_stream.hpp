// The body of an event-stream answer: its own "connected" event, then every
// bus message as it comes, for as long as the caller's credential holds.
#pragma once

#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/time.hpp"
#include "events/event_bus.hpp"
#include "vivo/response.hpp"

namespace orvane::api {

// True while the caller may go on reading the stream.
using CredentialCheck = std::function<boost::asio::awaitable<bool>()>;

// Serves one open stream from its own bus receiver. A receiver that fell
// behind skips what it missed without a word. The credential is checked
// again before each "heartbeat" and "device" message: once it no longer
// holds, the stream ends (so at the latest one heartbeat period after a
// device was revoked or a session ended).
class BusEventStream final : public vivo::EventSource {
 public:
  BusEventStream(events::EventReceiver receiver, CredentialCheck still_valid);

  boost::asio::awaitable<std::optional<vivo::ServerSentEvent>> next() override;

 private:
  events::EventReceiver receiver_;
  CredentialCheck still_valid_;
  bool connected_sent_ = false;
};

// The stream's first event: "connected" with {"at": <time in the API form>}.
vivo::ServerSentEvent connected_event(Timestamp now);

}  // namespace orvane::api
