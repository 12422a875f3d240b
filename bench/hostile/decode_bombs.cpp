/*
 * Sizes and builds the decode bomb from padded page streams.
 */
#include "hostile/decode_bombs.hpp"

#include <cstdint>

#include "fixtures/hostile/hostile_documents.hpp"

namespace orvane::bench {

std::string decode_bomb() {
  // 16,773,120 bytes each; 63 such streams come to about 1,008 MiB.
  constexpr std::uint64_t STREAM_BYTES = (16U << 20) - 4096;
  return testing::hostile::pages_in_padded_streams(DECODE_BOMB_PAGES, STREAM_BYTES);
}

}  // namespace orvane::bench
