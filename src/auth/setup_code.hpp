// The first-run setup code check: constant time, and closed for the rest of
// the run after too many wrong codes, so that an open setup form cannot be
// guessed through.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvane::auth {

inline constexpr unsigned SETUP_CODE_ATTEMPTS = 10;

class SetupCodeGate {
 public:
  explicit SetupCodeGate(std::string_view code);
  SetupCodeGate(const SetupCodeGate&) = delete;
  SetupCodeGate& operator=(const SetupCodeGate&) = delete;

  // True when `presented` equals the code byte for byte (no trimming, no
  // case folding), compared without a timing difference, and fewer than
  // SETUP_CODE_ATTEMPTS wrong codes came before it in this run. An absent
  // code counts as wrong. After the last allowed wrong code every request is
  // refused, the right code included, and one WARN line says so.
  bool admits(std::optional<std::string_view> presented);

 private:
  std::array<std::uint8_t, 32> digest_{};
  std::mutex mutex_;
  unsigned wrong_ = 0;
};

}  // namespace orvane::auth
