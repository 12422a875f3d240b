#include "auth/setup_code.hpp"

#include <sodium.h>

#include <cstdlib>

#include "common/log.hpp"

namespace orvane::auth {
namespace {

std::array<std::uint8_t, 32> sha256(std::string_view text) {
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  return digest;
}

}  // namespace

SetupCodeGate::SetupCodeGate(std::string_view code) {
  if (sodium_init() < 0) std::abort();
  digest_ = sha256(code);
}

bool SetupCodeGate::admits(std::optional<std::string_view> presented) {
  // Digests of equal length are compared whole, so neither the length nor
  // the first differing byte of the code shows in the time taken.
  const auto digest = sha256(presented.value_or(std::string_view()));
  const bool equal = presented && sodium_memcmp(digest.data(), digest_.data(), digest.size()) == 0;

  std::lock_guard lock(mutex_);
  if (wrong_ >= SETUP_CODE_ATTEMPTS) return false;
  if (equal) return true;
  if (++wrong_ == SETUP_CODE_ATTEMPTS) {
    log::warn(log::API, "初始化验证码错误次数过多，服务重启之前不再接受初始化",
              {{"attempts", std::to_string(SETUP_CODE_ATTEMPTS)}});
  }
  return false;
}

}  // namespace orvane::auth
