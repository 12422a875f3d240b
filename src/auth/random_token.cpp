#include "auth/random_token.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orvane::auth {

std::string random_token(std::size_t bytes) {
  if (sodium_init() < 0) std::abort();  // no safe random source: never fall back
  std::vector<unsigned char> raw(bytes);
  // The system's random source is asked for at most 256 bytes at a time.
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t piece = std::min<std::size_t>(256, bytes - done);
    randombytes_buf(raw.data() + done, piece);
    done += piece;
  }
  constexpr int VARIANT = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_encoded_len(bytes, VARIANT), '\0');
  sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), VARIANT);
  text.resize(text.size() - 1);  // the terminating NUL
  sodium_memzero(raw.data(), raw.size());
  return text;
}

}  // namespace orvane::auth
