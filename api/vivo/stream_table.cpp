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
    auto found = by_holder_.find(entry->holder_);
    const std::size_t holds = found == by_holder_.end() ? 0 : found->second.size();
    const bool full = share_ != 0 && count_ >= share_;
    if (full && holds < STREAMS_PER_CREDENTIAL) {
      why = StreamEnd::busy;
      ended = take_from_largest(holds);
    }
    if (!ended && (holds >= STREAMS_PER_CREDENTIAL || (full && holds > 0))) {
      why = StreamEnd::replaced;
      ended = std::move(found->second.front());
      found->second.pop_front();
      --count_;
    }
    if (full && !ended) {
      refused = true;
      say_refused = refusal_log_.admit(Clock::now());
    }
    if (!refused) {
      if (ended) ended->counted_ = false;
      entry->order_ = next_order_++;
      by_holder_[entry->holder_].push_back(entry);
      ++count_;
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
    asio::post(ended_home, [ended = std::move(ended), why] { ended->end(why); });
  }
  return entry;
}

std::shared_ptr<StreamTable::Entry> StreamTable::take_from_largest(std::size_t newcomer_holds) {
  // The holder with the most streams; among equals, the one whose oldest
  // stream is the oldest.
  auto largest = by_holder_.end();
  for (auto it = by_holder_.begin(); it != by_holder_.end(); ++it) {
    if (largest == by_holder_.end() || it->second.size() > largest->second.size() ||
        (it->second.size() == largest->second.size() &&
         it->second.front()->order_ < largest->second.front()->order_)) {
      largest = it;
    }
  }
  if (largest == by_holder_.end() || largest->second.size() < newcomer_holds + 2) return nullptr;
  std::shared_ptr<Entry> taken = std::move(largest->second.front());
  largest->second.pop_front();
  if (largest->second.empty()) by_holder_.erase(largest);
  --count_;
  return taken;
}

void StreamTable::close(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(mutex_);
  if (!entry->counted_) return;
  entry->counted_ = false;
  auto found = by_holder_.find(entry->holder_);
  if (found == by_holder_.end()) return;
  auto& list = found->second;
  auto at = std::find(list.begin(), list.end(), entry);
  if (at == list.end()) return;
  list.erase(at);
  if (list.empty()) by_holder_.erase(found);
  --count_;
}

std::size_t StreamTable::open_count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t StreamTable::held_by(std::string_view holder) const {
  std::lock_guard lock(mutex_);
  auto found = by_holder_.find(std::string(holder));
  return found == by_holder_.end() ? 0 : found->second.size();
}

std::size_t stream_share(std::size_t room) {
  return room == 0 ? 0 : std::max<std::size_t>(1, room / 4);
}

std::string stream_ended_text(StreamEnd why) {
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
