/*
 * Offers each sent event to all current receivers through a ring of fixed size. The sender never
 * waits for a slow receiver: it overwrites the oldest event and wakes the receivers, and each
 * receiver uses its own sequence number to find what it has yet to read or has lost. One mutex
 * guards the ring, the positions and the list of receivers. The stream closes when the last copy
 * of the bus goes.
 */
#include "events/event_bus.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::events {
namespace asio = boost::asio;

namespace detail {

// Wakes one waiting receiver; holds at most one pending wake-up.
using WakeSignal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct ReceiverSlot {
  std::uint64_t next = 0;              // sequence number of the next message to read
  std::unique_ptr<WakeSignal> signal;  // made when the receiver first waits
};

struct BusState {
  explicit BusState(std::size_t capacity) : ring(capacity) {}

  std::mutex mutex;
  std::vector<std::optional<ServerEvent>> ring;  // message n lives at n % capacity
  std::uint64_t head = 0;                        // sequence number of the next message sent
  bool closed = false;
  // Plain pointers: a receiver owns its slot and must take it off this list before freeing it.
  std::vector<ReceiverSlot*> receivers;

  // Call with the mutex held. A try_send that finds the channel full can be ignored: a wake-up is
  // already pending, and the receiver takes its events from the ring, not from the signal.
  void wake_all() {
    for (auto* slot : receivers) {
      if (slot->signal) slot->signal->try_send(boost::system::error_code{});
    }
  }
};

// The one sending side that all EventBus copies share.
struct BusSender {
  // The ring gets at least one cell, as positions are taken modulo its size.
  explicit BusSender(std::size_t capacity)
      : state(std::make_shared<BusState>(std::max<std::size_t>(capacity, 1))) {}
  BusSender(const BusSender&) = delete;
  BusSender& operator=(const BusSender&) = delete;
  // Receivers share the state, so it outlives the bus and they can still read what is left before
  // they get BusClosed.
  ~BusSender() {
    std::lock_guard lock(state->mutex);
    state->closed = true;
    state->wake_all();
  }

  std::shared_ptr<BusState> state;
};

}  // namespace detail

EventReceiver::EventReceiver(std::shared_ptr<detail::BusState> state,
                             std::shared_ptr<detail::ReceiverSlot> slot)
    : state_(std::move(state)), slot_(std::move(slot)) {}

EventReceiver::EventReceiver(EventReceiver&& other) noexcept
    : state_(std::move(other.state_)), slot_(std::move(other.slot_)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { release(); }

void EventReceiver::release() noexcept {
  if (!state_ || !slot_) return;
  {
    // The slot leaves the list under the lock before it is freed, since a sender walks that list.
    // The lock's scope ends before state_ is reset, because the mutex lives in that state.
    std::lock_guard lock(state_->mutex);
    auto& list = state_->receivers;
    list.erase(std::remove(list.begin(), list.end(), slot_.get()), list.end());
  }
  slot_.reset();
  state_.reset();
}

std::optional<Received> EventReceiver::try_receive() {
  std::lock_guard lock(state_->mutex);
  auto& slot = *slot_;
  const std::uint64_t capacity = state_->ring.size();
  if (slot.next < state_->head) {
    // With capacity 4, head 10 and next 3, the oldest event held is 6: three are reported as
    // skipped, and the following call returns event 6.
    const std::uint64_t oldest = state_->head > capacity ? state_->head - capacity : 0;
    if (slot.next < oldest) {
      const std::uint64_t skipped = oldest - slot.next;
      slot.next = oldest;
      return Received{Lagged{skipped}};
    }
    const auto& held = state_->ring[slot.next % capacity];
    ++slot.next;
    return Received{*held};
  }
  if (state_->closed) return Received{BusClosed{}};
  return std::nullopt;
}

asio::awaitable<Received> EventReceiver::receive() {
  auto executor = co_await asio::this_coro::executor;
  detail::WakeSignal* signal = nullptr;
  {
    // Registered before the first look, so no message sent in between is missed.
    std::lock_guard lock(state_->mutex);
    if (!slot_->signal) slot_->signal = std::make_unique<detail::WakeSignal>(executor, 1);
    signal = slot_->signal.get();
  }
  // A wake-up may be left over from an event already read, so the ring is checked again after each
  // one. The mutex is not held while waiting.
  for (;;) {
    if (auto received = try_receive()) co_return std::move(*received);
    co_await signal->async_receive(asio::use_awaitable);
  }
}

EventBus::EventBus(std::size_t capacity) : sender_(std::make_shared<detail::BusSender>(capacity)) {}

EventReceiver EventBus::subscribe() const {
  auto& state = sender_->state;
  auto slot = std::make_shared<detail::ReceiverSlot>();
  std::lock_guard lock(state->mutex);
  // Starting at the head means that only events sent from now on are seen.
  slot->next = state->head;
  state->receivers.push_back(slot.get());
  return EventReceiver(state, std::move(slot));
}

void EventBus::send(ServerEvent event) const {
  auto& state = *sender_->state;
  std::lock_guard lock(state.mutex);
  // Without receivers the event is dropped and head stays where it is; a later subscriber would
  // start at head anyway.
  if (state.receivers.empty()) return;
  state.ring[state.head % state.ring.size()] = std::move(event);
  ++state.head;
  state.wake_all();
}

std::size_t EventBus::receiver_count() const {
  std::lock_guard lock(sender_->state->mutex);
  return sender_->state->receivers.size();
}

void publish_raw_event(const EventBus& bus, std::string_view kind, std::string payload) {
  bus.send(ServerEvent{std::string(kind), std::make_shared<const std::string>(std::move(payload))});
}

void publish_event(const EventBus& bus, std::string_view kind, const Json& payload) {
  std::string text;
  text.reserve(128);
  try {
    text += dump_json(payload);
  } catch (const Json::exception&) {
    return;  // a payload that cannot be written is not sent
  }
  publish_raw_event(bus, kind, std::move(text));
}

}  // namespace orvane::events
