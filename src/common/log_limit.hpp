// A bound on a warning that a lasting fault would repeat with every request:
// at most one line a period, which tells how many were held back before it.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

namespace orvane::log {

class WarningLimit {
 public:
  explicit WarningLimit(std::chrono::steady_clock::duration period) : period_(period) {}

  // Whether a line may be written at `now`: the first at once, then one a
  // period. Gives the number of lines held back since the last one written;
  // none when this one is held back too.
  std::optional<std::size_t> admit(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (written_ && now < *written_ + period_) {
      ++held_;
      return std::nullopt;
    }
    written_ = now;
    const std::size_t held = held_;
    held_ = 0;
    return held;
  }

 private:
  std::chrono::steady_clock::duration period_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> written_;
  std::size_t held_ = 0;
};

}  // namespace orvane::log
