/*
 * Converts between raw bytes and unpadded URL-safe base64 through libsodium, with one variant
 * shared by both directions.
 */
#include "common/base64.hpp"

#include <sodium.h>

namespace orvane {

namespace {
constexpr int VARIANT = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), VARIANT), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), VARIANT);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // libsodium refuses stray characters, a length of 4k+1 and leftover bits.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can report success after stopping at a stray character;
  // comparing `end` with the text's end refuses that.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, VARIANT) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  // The buffer is an upper bound: 7 characters reserve 6 bytes but decode to 5.
  out.resize(length);
  return out;
}

}  // namespace orvane
