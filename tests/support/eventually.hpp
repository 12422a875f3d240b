// Waiting in a test for a state that the server or a program outside reaches
// by itself.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::testing {

// Polls `done` every 50 ms until it holds or `timeout` passes; gives whether
// it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace orvane::testing
