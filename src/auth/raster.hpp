// Pixel buffers, PNG reading and writing, and Lanczos3 resampling for the
// pairing picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvane::auth {

// 8 bits per channel, rows top to bottom without padding.
struct Image {
  unsigned width = 0;
  unsigned height = 0;
  unsigned channels = 0;  // 1 grey, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> pixels;

  std::uint8_t* at(unsigned x, unsigned y) {
    return &pixels[(std::size_t{y} * width + x) * channels];
  }
  const std::uint8_t* at(unsigned x, unsigned y) const {
    return &pixels[(std::size_t{y} * width + x) * channels];
  }
};

// Decodes a PNG of any colour type into RGB (alpha composed onto black, as
// libpng's simplified reader does); fails with libpng's message.
Result<Image> decode_png_rgb(std::string_view png);

// Encodes an RGBA image as an 8-bit RGBA PNG, not interlaced, with fast
// compression.
Result<std::string> encode_png_rgba(const Image& image);

// Resamples to width x height with the Lanczos3 filter (sinc(x) sinc(x / 3)
// for |x| < 3, widened by the scale when shrinking), one pass per axis,
// weights normalised, edge pixels repeated. Keeps the channel count.
Image resample_lanczos3(const Image& source, unsigned width, unsigned height);

}  // namespace orvane::auth
