// The log lines of a test, read while the threads of the code under test go
// on writing them: each look moves what was captured so far aside and lets
// the capture go on into the other buffer.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"

namespace orvane::testing {

class LogCapture {
 public:
  LogCapture() { log::set_capture(active_); }
  ~LogCapture() { log::set_capture(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line captured so far.
  const std::vector<std::string>& lines() {
    std::vector<std::string>* full = active_;
    active_ = active_ == &first_ ? &second_ : &first_;
    // Once this returns, no thread writes into `full` any more.
    log::set_capture(active_);
    seen_.insert(seen_.end(), full->begin(), full->end());
    full->clear();
    return seen_;
  }

  // How many lines so far hold every one of `texts`.
  std::size_t count(const std::vector<std::string_view>& texts) {
    const auto& all = lines();
    return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
      return std::all_of(texts.begin(), texts.end(), [&](std::string_view text) {
        return line.find(text) != std::string::npos;
      });
    });
  }

 private:
  std::vector<std::string> first_;
  std::vector<std::string> second_;
  std::vector<std::string>* active_ = &first_;
  std::vector<std::string> seen_;
};

}  // namespace orvane::testing
