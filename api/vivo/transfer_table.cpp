/*
 * Admits transfers and, when the share is full, ends the slowest one of the largest holder to make
 * room. `open` decides and updates the count under the mutex, then logs and calls the loser's
 * `end_` with the lock released. Byte counts are atomic and grow without the lock, so rates are a
 * snapshot at the moment of choice.
 */
#include "vivo/transfer_table.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/log.hpp"

namespace orvane::vivo {

// 500 bytes after 0.1 s rate as 500 a second, not 5000; the floor also avoids dividing by zero.
double TransferTable::Entry::rate(Clock::time_point now) const {
  // A transfer that has just begun counts as if it had run a second: its
  // first bytes may still be on their way.
  const double seconds = std::max(1.0, std::chrono::duration<double>(now - since_).count());
  return static_cast<double>(bytes_.load(std::memory_order_relaxed)) / seconds;
}

std::variant<std::shared_ptr<TransferTable::Entry>, TransferRefusal> TransferTable::open(
    std::string_view holder, std::function<void()> end, Clock::time_point now) {
  auto entry = std::make_shared<Entry>(std::string(holder), std::move(end), now);
  std::shared_ptr<Entry> ended;
  std::optional<TransferRefusal> refused;
  std::optional<std::size_t> say_refused;
  {
    std::lock_guard lock(mutex_);
    const std::size_t holds = entries_.held_by(entry->holder_);
    // Checked before the share, so a holder at its cap is refused without ending anyone's
    // transfer.
    if (holds >= TRANSFERS_PER_CREDENTIAL) {
      refused = TransferRefusal::credential_full;
    } else if (share_ != 0 && entries_.count() >= share_) {
      ended = take_slowest_of_largest(holds, now);
      if (!ended) refused = TransferRefusal::share_full;
    }
    if (ended) {
      say_refused = ending_log_.admit(now);
    } else if (refused == TransferRefusal::share_full) {
      say_refused = refusal_log_.admit(now);
    }
    if (!refused) entries_.add(entry->holder_, entry);
  }
  if (say_refused) {
    log::warn(log::SERVER, ended ? "传输连接已满，已结束最慢的传输" : "传输连接已满",
              {{"limit", std::to_string(share_)}, {"held_back", std::to_string(*say_refused)}});
  }
  // The mutex is not recursive, so a callback that reached `close` while it was held would
  // deadlock.
  if (ended && ended->end_) ended->end_();
  if (refused) return *refused;
  return entry;
}

std::shared_ptr<TransferTable::Entry> TransferTable::take_slowest_of_largest(
    std::size_t newcomer_holds, Clock::time_point now) {
  // Among holders with as many, the one whose oldest transfer is the oldest.
  const auto* largest =
      entries_.largest([](const Entry& a, const Entry& b) { return a.since_ < b.since_; });
  // A gap of two keeps the newcomer from ending up with more than the holder it took from: 3 and 1
  // become 2 and 2.
  if (largest == nullptr || largest->size() < newcomer_holds + 2) return nullptr;
  // The list holds at least two here, so the result can be dereferenced; on equal rates the first
  // in the list goes.
  std::shared_ptr<Entry> slowest = *std::min_element(
      largest->begin(), largest->end(),
      [now](const auto& a, const auto& b) { return a->rate(now) < b->rate(now); });
  uncount(slowest);
  return slowest;
}

void TransferTable::uncount(const std::shared_ptr<Entry>& entry) {
  // An ended transfer comes here twice, from `open` and later from `close`; only the first call
  // removes it.
  if (!entry->counted_) return;
  entry->counted_ = false;
  entries_.remove(entry->holder_, entry);
}

void TransferTable::close(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(mutex_);
  uncount(entry);
}

std::size_t TransferTable::open_count() const {
  std::lock_guard lock(mutex_);
  return entries_.count();
}

std::size_t TransferTable::held_by(std::string_view holder) const {
  std::lock_guard lock(mutex_);
  return entries_.held_by(holder);
}

std::size_t transfer_share(std::size_t room) {
  // A room of 80 allows 10 transfers, which hold 20 descriptors. Small rooms still get 1, as 0
  // would lift the limit.
  return room == 0 ? 0 : std::max<std::size_t>(1, room / 8);
}

}  // namespace orvane::vivo
