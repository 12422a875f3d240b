#include "api/system/event_stream.hpp"

#include <memory>
#include <string>
#include <variant>

#include "common/json.hpp"

namespace orvane::api {
namespace {

// Messages before which the credential is looked at again: the periodic one,
// and the one every change of a paired device sends.
bool rechecks_credential(const std::string& kind) {
  return kind == events::KIND_HEARTBEAT || kind == events::KIND_DEVICE;
}

}  // namespace

BusEventStream::BusEventStream(events::EventReceiver receiver, CredentialCheck still_valid)
    : receiver_(std::move(receiver)), still_valid_(std::move(still_valid)) {}

vivo::ServerSentEvent connected_event(Timestamp now) {
  std::string data;
  try {
    data = dump_json(Json{{"at", format_api_time(now)}});
  } catch (const Json::exception&) {
    data = "{}";
  }
  return vivo::ServerSentEvent{"connected", std::make_shared<const std::string>(std::move(data))};
}

boost::asio::awaitable<std::optional<vivo::ServerSentEvent>> BusEventStream::next() {
  if (!connected_sent_) {
    connected_sent_ = true;
    co_return connected_event(now_utc());
  }
  for (;;) {
    events::Received received = co_await receiver_.receive();
    if (std::holds_alternative<events::BusClosed>(received)) co_return std::nullopt;
    auto* message = std::get_if<events::ServerEvent>(&received);
    if (message == nullptr) continue;  // lagged: go on with the oldest message still held
    if (rechecks_credential(message->name) && still_valid_ && !co_await still_valid_()) {
      co_return std::nullopt;
    }
    co_return vivo::ServerSentEvent{std::move(message->name), std::move(message->data)};
  }
}

}  // namespace orvane::api
