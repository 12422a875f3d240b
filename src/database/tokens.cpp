/*
 * Turns a token into a one-way digest for comparing and a short hint for recognising it, without
 * keeping the token itself.
 */
#include "database/tokens.hpp"

#include <sodium.h>

#include "common/utf8.hpp"

namespace orvane::database {

std::string hash_token(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char byte : digest) {
    // The high four bits come first, so the byte 0xa7 becomes "a7".
    out.push_back(HEX[byte >> 4]);
    out.push_back(HEX[byte & 0x0f]);
  }
  return out;
}

std::string make_token_hint(std::string_view token) { return utf8_last_chars(token, 6); }

}  // namespace orvane::database
