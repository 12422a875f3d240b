// The open event streams, capped per credential and in all, so that no
// caller holds the connection room with streams that never end.
//
// A credential (a device, an administrator's session) holds at most
// STREAMS_PER_CREDENTIAL streams: a new one beyond that ends the holder's
// oldest. A browser shares 6 connections to a host among all its tabs, so a
// browser with many tabs open keeps two for its requests; an app holds one
// stream, two while it reconnects. All streams together take at most a
// quarter of the connections' room (stream_share). When that share is full,
// a new stream ends the oldest stream of the credential holding the most,
// provided that one holds at least two more than the newcomer's; else the
// newcomer's own oldest, when it holds one (an app that reconnects replaces
// its stream that died unnoticed); else it is refused (503, with a retry
// time). So a credential with few streams is never pushed out for another
// with as few (two apps that reconnect would only push each other out in
// turn), and each stream ended for another credential evens the holdings
// out, so that endings cannot go round in a circle.
//
// A stream ended for room says why before it closes: the event
// "stream-ended" with {"reason": "replaced"} (a newer stream of the same
// credential took its place) or {"reason": "busy"} (one of another took it),
// and a retry time of STREAM_RETRY for clients that reconnect by themselves.
// The web page stops its stream for either reason until the tab is shown
// again or the user asks for fresh data.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "common/log_limit.hpp"
#include "vivo/holder_lists.hpp"
#include "vivo/response.hpp"

namespace orvane::vivo {

// The most streams one credential keeps open.
inline constexpr std::size_t STREAMS_PER_CREDENTIAL = 4;
// How long a client that reconnects by itself waits before it does, after a
// stream ended for room or a refusal.
inline constexpr std::chrono::seconds STREAM_RETRY{30};

// Why the table ends a stream.
enum class StreamEnd { replaced, busy };

class StreamTable {
 public:
  // One open stream as the table sees it. The table ends it on the
  // executor of the connection that serves it, which learns of it there.
  class Entry {
   public:
    Entry(boost::asio::any_io_executor home, std::string holder)
        : home_(std::move(home)), holder_(std::move(holder)) {}

    // What the connection does once the table ends the stream (nothing to
    // stop it hearing of it); on the connection's executor.
    void on_end(std::function<void()> wake) { wake_ = std::move(wake); }
    // Why the table ended the stream; nothing while it has not. On the
    // connection's executor.
    std::optional<StreamEnd> ended() const { return ended_; }

   private:
    friend class StreamTable;
    // On the connection's executor: notes the reason and wakes the connection.
    void end(StreamEnd why);

    boost::asio::any_io_executor home_;
    std::string holder_;
    std::function<void()> wake_;
    std::optional<StreamEnd> ended_;
    // Under the table's lock: among the open streams, and its place in
    // the order in which they were admitted.
    bool counted_ = true;
    std::uint64_t order_ = 0;
  };

  // `share`: how many streams may be open at once; 0 for no limit in all.
  explicit StreamTable(std::size_t share) : share_(share) {}
  StreamTable(const StreamTable&) = delete;
  StreamTable& operator=(const StreamTable&) = delete;

  // Admits a stream of `holder` served on `home`, ending another as the
  // rules above say (on its own executor); nothing when it is refused.
  std::shared_ptr<Entry> open(std::string_view holder, boost::asio::any_io_executor home);
  // The stream has ended; on its connection's executor.
  void close(const std::shared_ptr<Entry>& entry);

  // How many streams count now (those ended by the table no longer do).
  std::size_t open_count() const;
  // How many `holder` holds now.
  std::size_t held_by(std::string_view holder) const;

 private:
  // When the share is full, the stream to end for a newcomer whose
  // credential holds `newcomer_holds`, taken out of the count; null when
  // none may be ended for it. Under the lock.
  std::shared_ptr<Entry> take_from_largest(std::size_t newcomer_holds);

  const std::size_t share_;
  mutable std::mutex mutex_;
  HolderLists<Entry> entries_;
  std::uint64_t next_order_ = 0;
  // At most one line a minute says that streams were refused.
  log::WarningLimit refusal_log_{std::chrono::minutes(1)};
};

// The share of a connection room of `room` descriptors that event streams
// may take: a quarter, at least one; 0 (no limit) for no room limit.
std::size_t stream_share(std::size_t room);

// The text a stream ended for `why` sends last: the retry time and the
// "stream-ended" event.
std::string stream_ended_text(StreamEnd why);

// The answer to a stream refused because the streams' share is full.
HttpResponse streams_full_answer();

}  // namespace orvane::vivo
