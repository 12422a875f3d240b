#include "OrvaneVivoCore/Identifiers.hpp"

#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif

#include <cstdint>
#include <stdexcept>

namespace orvane::vivo_core {

std::string makeUuidUpper() {
  std::uint8_t bytes[16];
  if (getentropy(bytes, sizeof bytes) != 0) {
    // The system's random source is always there; never fall back to a weak one.
    throw std::runtime_error("the system's random source is unavailable");
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX_DIGITS[bytes[i] >> 4];
    out += HEX_DIGITS[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace orvane::vivo_core
