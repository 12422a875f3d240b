// The item boxes of a HEIF file, read before any decoding to bound the decoder's work.
#pragma once

#include <cstdint>
#include <span>

#include "picture.hpp"

namespace orvane::image_to_pdf {

// A coded picture may exceed its item's declared size by the padding HEVC adds to whole
// coding blocks (at most 64 pixels each way).
inline constexpr std::uint64_t HEIF_CODING_PADDING = 64;
// A grid or overlay may code more pixels than it shows (tiles jutting out at the right and
// bottom edges): at most twice its size, plus this much for small pictures with large tiles.
inline constexpr std::uint64_t HEIF_TILE_SLACK_PIXELS = 4'000'000;

// Fails when a picture of the file codes more pixels than it declares: an HEVC stream whose
// parameter set names a larger picture than its item's size, a grid or overlay whose canvas is
// larger than its declared size or whose tiles code far more pixels than the canvas holds, or
// a coded picture beyond the pixel limits. Such a file would keep the decoder busy far beyond
// what its declared size calls for. Boxes that cannot be read are left to the decoder.
Status check_heif_layout(std::span<const std::uint8_t> data);

}  // namespace orvane::image_to_pdf
