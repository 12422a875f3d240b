// The transfers under way (uploads and downloads), capped per credential and
// in all, so that no caller holds the connection room with files that come
// or go slowly.
//
// A transfer is one upload request, however many files its form holds (a
// phone that sends 20 files at once makes one), or one download of a job's
// file. It holds two descriptors (its socket and its file) for as long as its
// client takes. A credential (a device, an administrator's session) holds at
// most TRANSFERS_PER_CREDENTIAL at once: a person sends a batch, perhaps a
// second one behind it, and looks at a file or two meanwhile; more than that
// at once is a program, which waits for its own to end. A transfer beyond the
// cap is refused (429, with a retry time), never one under way ended for it:
// what a credential sends is never lost to its own newer request.
//
// All transfers together take at most an eighth of the connections' room
// (transfer_share), a quarter of its descriptors, so that requests and event
// streams keep theirs. When that share is full, a new transfer ends the
// slowest transfer (the fewest bytes a second since it began) of the
// credential holding the most, provided that one holds at least two more
// than the newcomer's (as event streams are evened out, so that endings
// cannot go round in a circle); else it is refused (503, with a retry time).
// A transfer ended for room has its connection closed: an upload's partial
// files are then removed as those of any upload that fails.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "common/log_limit.hpp"
#include "vivo/holder_lists.hpp"

namespace orvane::vivo {

// The most transfers one credential keeps going at once.
inline constexpr std::size_t TRANSFERS_PER_CREDENTIAL = 4;
// How long a client whose transfer was refused waits before it tries again.
inline constexpr std::chrono::seconds TRANSFER_RETRY{10};

// Why a transfer was not admitted: its credential holds its cap, or the
// share of all transfers is full and none could be ended for it.
enum class TransferRefusal { credential_full, share_full };

class TransferTable {
 public:
  using Clock = std::chrono::steady_clock;

  // One transfer as the table sees it.
  class Entry {
   public:
    Entry(std::string holder, std::function<void()> end, Clock::time_point since)
        : holder_(std::move(holder)), end_(std::move(end)), since_(since) {}

    // Bytes of the transfer have come or gone; from any thread.
    void moved(std::size_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }

   private:
    friend class TransferTable;
    // Bytes a second since the transfer began.
    double rate(Clock::time_point now) const;

    std::string holder_;
    // Ends the transfer's connection (from any thread; it hands the closing
    // to the connection's own executor).
    std::function<void()> end_;
    Clock::time_point since_;
    std::atomic<std::uint64_t> bytes_{0};
    bool counted_ = true;  // under the table's lock
  };

  // `share`: how many transfers may go on at once; 0 for no limit in all.
  explicit TransferTable(std::size_t share) : share_(share) {}
  TransferTable(const TransferTable&) = delete;
  TransferTable& operator=(const TransferTable&) = delete;

  // Admits a transfer of `holder`, ending another as the rules above say
  // (its `end` called, outside the table's lock); `end` ends this one when
  // the table chooses it later.
  std::variant<std::shared_ptr<Entry>, TransferRefusal> open(std::string_view holder,
                                                             std::function<void()> end,
                                                             Clock::time_point now = Clock::now());
  // The transfer has ended (or was ended).
  void close(const std::shared_ptr<Entry>& entry);

  // How many transfers count now (those ended by the table no longer do).
  std::size_t open_count() const;
  // How many `holder` holds now.
  std::size_t held_by(std::string_view holder) const;

 private:
  // When the share is full, the transfer to end for a newcomer whose
  // credential holds `newcomer_holds`, taken out of the count; null when
  // none may be ended for it. Under the lock.
  std::shared_ptr<Entry> take_slowest_of_largest(std::size_t newcomer_holds, Clock::time_point now);
  // Takes `entry` out of the count; under the lock.
  void uncount(const std::shared_ptr<Entry>& entry);

  const std::size_t share_;
  mutable std::mutex mutex_;
  HolderLists<Entry> entries_;
  // At most one line a minute says that transfers were refused for room.
  log::WarningLimit refusal_log_{std::chrono::minutes(1)};
  // And at most one a minute that transfers were ended for room.
  log::WarningLimit ending_log_{std::chrono::minutes(1)};
};

// The share of a connection room of `room` descriptors that transfers may
// take, counted in transfers: an eighth (a quarter of the descriptors, two
// each), at least one; 0 (no limit) for no room limit.
std::size_t transfer_share(std::size_t room);

}  // namespace orvane::vivo
