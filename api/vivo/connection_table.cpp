#include "vivo/connection_table.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"

namespace orvane::vivo {

namespace {

constexpr std::size_t MAKE_ROOM_BATCH = 32;
// At most one line a minute says that requests were refused for want of room.
constexpr auto REFUSAL_LOG_INTERVAL = std::chrono::minutes(1);
// How often a request that waits for room looks again. Room given back
// meanwhile stays for the requests that wait, so a longer look costs them
// little and many waiting requests cost the server little.
constexpr auto ROOM_POLL = std::chrono::milliseconds(10);

template <class Duration>
ConnectionTable::Clock::rep ticks(Duration duration) {
  return std::chrono::duration_cast<ConnectionTable::Clock::duration>(duration).count();
}

}  // namespace

ConnectionTable::Clock::rep ConnectionTable::Slot::waiting_since(Clock::rep now) const {
  if (const Clock::rep since = head_since_.load(std::memory_order_relaxed); since != 0) {
    return now - since >= ticks(HEAD_GRACE) ? since : 0;
  }
  const Clock::rep since = request_since_.load(std::memory_order_relaxed);
  if (since == 0 || !in_body_read_.load(std::memory_order_relaxed)) return 0;
  const Clock::rep elapsed = now - since;
  if (elapsed < ticks(SLOW_BODY_GRACE)) return 0;
  const double seconds = std::chrono::duration<double>(Clock::duration(elapsed)).count();
  const auto bytes = static_cast<double>(body_bytes_.load(std::memory_order_relaxed));
  return bytes < seconds * SLOW_BODY_BYTES_PER_SECOND ? since : 0;
}

std::shared_ptr<ConnectionTable::Slot> ConnectionTable::add(boost::asio::any_io_executor home) {
  auto slot = std::make_shared<Slot>(std::move(home));
  slot->awaiting_head(Clock::now());
  std::lock_guard lock(mutex_);
  slot->index_ = slots_.size();
  slots_.push_back(slot);
  return slot;
}

void ConnectionTable::remove(const std::shared_ptr<Slot>& slot) {
  slot->socket_ = nullptr;
  std::lock_guard lock(mutex_);
  const std::size_t index = slot->index_;
  if (index >= slots_.size() || slots_[index] != slot) return;
  if (slot->closing()) --closing_;
  slots_[index] = std::move(slots_.back());
  slots_[index]->index_ = index;
  slots_.pop_back();
}

bool ConnectionTable::has_room() const {
  if (limit_ == 0) return true;
  std::lock_guard lock(mutex_);
  return slots_.size() < socket_limit_ && slots_.size() + held_ + wanted_ < limit_;
}

bool ConnectionTable::try_take(std::size_t count) {
  std::lock_guard lock(mutex_);
  if (limit_ != 0 && slots_.size() + held_ + count > limit_) return false;
  held_ += count;
  return true;
}

void ConnectionTable::log_refusal(Clock::time_point now) {
  const Clock::rep at = now.time_since_epoch().count();
  Clock::rep last = last_refusal_log_.load(std::memory_order_relaxed);
  if (last != 0 && at - last < ticks(REFUSAL_LOG_INTERVAL)) return;
  if (!last_refusal_log_.compare_exchange_strong(last, at, std::memory_order_relaxed)) return;
  log::warn(log::SERVER, "连接数已满，暂不接收上传", {{"limit", std::to_string(limit_)}});
}

void ConnectionTable::give_back(std::size_t count) {
  std::lock_guard lock(mutex_);
  held_ -= std::min(held_, count);
}

boost::asio::awaitable<std::size_t> ConnectionTable::take(std::size_t count,
                                                          boost::asio::any_io_executor home) {
  if (limit_ != 0) count = std::min(count, std::max<std::size_t>(1, limit_ - socket_limit_));
  if (try_take(count)) co_return count;
  // While the request waits, the room that connections give back (those
  // closed for it among them) is its before it is a new connection's.
  struct Wanted {
    Wanted(ConnectionTable& t, std::size_t c) : table(t), count(c) {
      std::lock_guard lock(table.mutex_);
      table.wanted_ += count;
    }
    ~Wanted() {
      std::lock_guard lock(table.mutex_);
      table.wanted_ -= count;
    }
    ConnectionTable& table;
    std::size_t count;
  } wanted(*this, count);
  const auto deadline = Clock::now() + ROOM_WAIT;
  boost::asio::steady_timer timer(home);
  for (;;) {
    if (try_take(count)) co_return count;
    const auto now = Clock::now();
    if (now >= deadline) {
      log_refusal(now);
      co_return 0;
    }
    // Connections that wait on their client go first; with none, requests
    // under way may still end in time.
    if (closing_count() == 0) make_room(now);
    timer.expires_after(ROOM_POLL);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::asio::error::operation_aborted) co_return 0;
  }
}

std::size_t ConnectionTable::closing_count() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

std::size_t ConnectionTable::make_room(Clock::time_point now) {
  const Clock::rep at = now.time_since_epoch().count();
  // (waiting since, slot), the longest waiting first.
  std::vector<std::pair<Clock::rep, Slot*>> candidates;
  std::lock_guard lock(mutex_);
  for (const auto& slot : slots_) {
    if (slot->closing()) continue;
    if (const Clock::rep since = slot->waiting_since(at); since != 0) {
      candidates.emplace_back(since, slot.get());
    }
  }
  if (candidates.empty()) return 0;
  const std::size_t count = std::clamp<std::size_t>(candidates.size() / 8, 1, MAKE_ROOM_BATCH);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count),
                    candidates.end());
  for (std::size_t i = 0; i < count; ++i) {
    Slot* slot = candidates[i].second;
    slot->closing_.store(true, std::memory_order_relaxed);
    ++closing_;
    // The socket belongs to the connection's thread: closed there, which
    // ends whatever the connection awaits.
    boost::asio::post(slot->home_, [table = weak_from_this(), held = slots_[slot->index_]] {
      if (auto owner = table.lock()) owner->close_or_spare(held);
    });
  }
  return count;
}

void ConnectionTable::end_connection(const std::weak_ptr<Slot>& slot) {
  auto held = slot.lock();
  if (!held) return;
  boost::asio::post(held->home_, [slot] {
    auto owner = slot.lock();
    if (!owner || owner->socket_ == nullptr) return;  // ended meanwhile
    boost::system::error_code ec;
    owner->socket_->close(ec);
  });
}

void ConnectionTable::close_or_spare(const std::shared_ptr<Slot>& slot) {
  boost::asio::ip::tcp::socket* socket = slot->socket_;
  if (socket == nullptr) return;  // ended meanwhile
  // Bytes that the server has not read yet are the server's delay, not the
  // client's; but those of a lingering close are read only to be dropped.
  boost::system::error_code ec;
  const bool unread =
      !slot->lingering_.load(std::memory_order_relaxed) && socket->available(ec) > 0;
  if (!unread && slot->waiting_since(Clock::now().time_since_epoch().count()) != 0) {
    socket->close(ec);
    return;
  }
  std::lock_guard lock(mutex_);
  if (slot->closing()) {
    slot->closing_.store(false, std::memory_order_relaxed);
    --closing_;
  }
}

}  // namespace orvane::vivo
