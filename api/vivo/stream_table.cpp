/*
 * Admits event streams and picks which one gives way when room runs out. `open` decides under the
 * mutex and takes the loser out of the count at once, then posts `end` to the loser's executor,
 * where its reason and wake callback are used without the lock. The loser's connection still calls
 * `close` later, which then changes nothing.
 */
#include "vivo/stream_table.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "common/log.hpp"
#include "common/log_limit.hpp"
#include "vivo/router.hpp"

namespace orvane::vivo {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::string_view reason_text(StreamEnd why) {
  return why == StreamEnd::replaced ? "replaced" : "busy";
}

}  // namespace

void StreamTable::Entry::end(StreamEnd why) {
  // The first reason stands, and the connection is woken at most once.
  if (ended_) return;
  ended_ = why;
  if (wake_) wake_();
}

std::shared_ptr<StreamTable::Entry> StreamTable::open(std::string_view holder,
                                                      asio::any_io_executor home) {
  auto entry = std::make_shared<Entry>(home, std::string(holder));
  std::shared_ptr<Entry> ended;
  StreamEnd why = StreamEnd::replaced;
  bool refused = false;
  std::optional<std::size_t> say_refused;
  {
    std::lock_guard lock(mutex_);
    const std::size_t holds = entries_.held_by(entry->holder_);
    const bool full = share_ != 0 && entries_.count() >= share_;
    // A holder at its cap takes from nobody else; the next step ends its own oldest. With a share
    // of 4 held 3 and 1, a newcomer holding none ends a stream of the first, leaving 2, 1 and 1.
    if (full && holds < STREAMS_PER_CREDENTIAL) {
      why = StreamEnd::busy;
      ended = take_from_largest(holds);
    }
    if (!ended && (holds >= STREAMS_PER_CREDENTIAL || (full && holds > 0))) {
      why = StreamEnd::replaced;
      ended = entries_.oldest(entry->holder_);
      entries_.remove(entry->holder_, ended);
    }
    // Reached when the newcomer holds none and nobody holds two, as when four holders with one
    // each fill a share of 4.
    if (full && !ended) {
      refused = true;
      say_refused = refusal_log_.admit(Clock::now());
    }
    if (!refused) {
      // It has already left `entries_`; the flag keeps `close` from removing it a second time.
      if (ended) ended->counted_ = false;
      entry->order_ = next_order_++;
      entries_.add(entry->holder_, entry);
    }
  }
  if (say_refused) {
    log::warn(log::SERVER, "实时连接已满",
              {{"limit", std::to_string(share_)}, {"held_back", std::to_string(*say_refused)}});
  }
  if (refused) return nullptr;
  if (ended) {
    // Ended on its own executor, where its connection waits.
    auto ended_home = ended->home_;
    // The executor was copied out beforehand because the capture may empty `ended` before the
    // first argument is read. The lambda keeps the entry alive until `end` has run.
    asio::post(ended_home, [ended = std::move(ended), why] { ended->end(why); });
  }
  return entry;
}

std::shared_ptr<StreamTable::Entry> StreamTable::take_from_largest(std::size_t newcomer_holds) {
  // Among holders with as many, the one whose oldest stream is the oldest.
  const auto* largest =
      entries_.largest([](const Entry& a, const Entry& b) { return a.order_ < b.order_; });
  if (largest == nullptr || largest->size() < newcomer_holds + 2) return nullptr;
  // A copy, since `remove` changes the list that `largest` points to.
  std::shared_ptr<Entry> taken = largest->front();
  entries_.remove(taken->holder_, taken);
  return taken;
}

void StreamTable::close(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(mutex_);
  if (!entry->counted_) return;
  entry->counted_ = false;
  entries_.remove(entry->holder_, entry);
}

std::size_t StreamTable::open_count() const {
  std::lock_guard lock(mutex_);
  return entries_.count();
}

std::size_t StreamTable::held_by(std::string_view holder) const {
  std::lock_guard lock(mutex_);
  return entries_.held_by(holder);
}

std::size_t stream_share(std::size_t room) {
  // A room of 3 gives 1, because a result of 0 would mean no limit.
  return room == 0 ? 0 : std::max<std::size_t>(1, room / 4);
}

std::string stream_ended_text(StreamEnd why) {
  // The retry field counts milliseconds (30000), unlike the retry-after header below, which counts
  // seconds (30). The blank line completes the event.
  return fmt::format("retry: {}\nevent: stream-ended\ndata: {{\"reason\":\"{}\"}}\n\n",
                     std::chrono::milliseconds(STREAM_RETRY).count(), reason_text(why));
}

HttpResponse streams_full_answer() {
  HttpResponse answer = HttpResponse::plain(503, R"({"error":"实时更新的连接已满，请稍后重试"})");
  answer.set_header("content-type", "application/json");
  answer.set_header("cache-control", "no-store");
  answer.set_header("retry-after", std::to_string(STREAM_RETRY.count()));
  add_security_headers(answer);
  return answer;
}

}  // namespace orvane::vivo
