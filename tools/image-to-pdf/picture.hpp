// One picture, ready to be placed on a PDF page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvane::image_to_pdf {

// Limits against hostile or absurd input.
inline constexpr std::uint64_t MAX_INPUT_BYTES = 512ull << 20;  // the picture file itself
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::uint64_t MAX_PIXELS = 300'000'000;          // per picture
inline constexpr std::uint64_t MAX_TOTAL_PIXELS = 1'000'000'000;  // all pages of one file
// Decoded samples of one picture: with the file itself, what the tool holds
// at most (the server runs it under a memory cap above the sum). A 48-megapixel
// photo takes 144 MiB as 8-bit RGB, 384 MiB as 16-bit RGBA.
inline constexpr std::uint64_t MAX_DECODED_BYTES = 512ull << 20;
#else
// The fuzzing build keeps each run within the fuzzer's memory and time limits.
inline constexpr std::uint64_t MAX_PIXELS = 4'000'000;
inline constexpr std::uint64_t MAX_TOTAL_PIXELS = 16'000'000;
inline constexpr std::uint64_t MAX_DECODED_BYTES = 64ull << 20;
#endif
inline constexpr std::uint32_t MAX_DIMENSION = 1'000'000;  // width or height in pixels
inline constexpr std::size_t MAX_PAGES = 1000;             // frames of a multi-page TIFF
// Scans of one JPEG. Each scan of a progressive JPEG costs a walk over the
// whole picture, however few bytes it takes (a few hundred bytes can skip a
// 300-megapixel picture), so the work is bounded by their number. Encoders
// write about ten (libjpeg's progressive script) and seldom more than twenty.
inline constexpr int MAX_JPEG_SCANS = 100;
// Directories of one TIFF, thumbnails and masks counted with the pages: a
// page with its thumbnail and mask, and room to spare, for each page allowed.
inline constexpr std::size_t MAX_TIFF_DIRECTORIES = 4 * MAX_PAGES;

enum class ColorSpace { gray, rgb, cmyk };

inline int component_count(ColorSpace c) {
  switch (c) {
    case ColorSpace::gray:
      return 1;
    case ColorSpace::rgb:
      return 3;
    case ColorSpace::cmyk:
      return 4;
  }
  return 0;
}

struct Picture {
  std::uint32_t width = 0;  // pixels, as stored
  std::uint32_t height = 0;
  double dpi_x = 72.0;
  double dpi_y = 72.0;
  // EXIF orientation (1 to 8): how the stored pixels are turned for display.
  int orientation = 1;
  ColorSpace color = ColorSpace::rgb;

  // A JPEG is embedded as it is: `jpeg` holds the whole file.
  std::span<const std::uint8_t> jpeg;
  bool jpeg_inverted_cmyk = false;      // Adobe CMYK JPEGs store inverted samples
  bool jpeg_rgb_untransformed = false;  // 3 components stored as RGB, not YCbCr

  // Otherwise decoded samples, rows top to bottom, big-endian when 16 bits.
  int bits = 8;  // 8 or 16 per sample
  std::vector<std::uint8_t> samples;
  std::vector<std::uint8_t> alpha;  // empty, or one sample of `bits` per pixel

  bool is_jpeg() const { return !jpeg.empty(); }
};

// Receives each picture of a file in order; an error stops the reading.
using PictureSink = std::function<Status(Picture&&)>;

// Checks the pixel size against the limits; `bytes_per_pixel` of the decoded form.
Status check_picture_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// The same for a picture that is embedded without being decoded (a JPEG):
// the pixel limits alone.
Status check_picture_pixels(std::uint64_t width, std::uint64_t height);

// The complaint of a picture whose conversion needs more memory than the tool
// may take.
inline constexpr std::string_view OUT_OF_MEMORY = "图片太大，转换所需内存超出限制";

// A resolution read from a file, or 72 when it is missing or absurd.
double sane_dpi(double dpi);

// A resolution recorded in pixels per metre (PNG, BMP) as dots per inch: whole
// values are restored (2835 per metre is the usual way to write 72 dpi).
double dpi_from_per_metre(double per_metre);

// Why a picture whose file stops before its data does is refused: a file cut
// short in its transfer, which a viewer may still draw (the missing part grey).
inline constexpr std::string_view PICTURE_CUT_SHORT = "图片数据不完整，文件可能只有前面一部分";

// The complaint for a picture whose data cannot be decoded; `detail` says why
// in the tool's own words (made one line), none where the decoding library
// knows only its own (English) words for it.
Error damaged_picture(std::string_view format, std::string_view detail);

// `text` with line breaks and other control characters replaced by spaces.
std::string one_line(std::string_view text);

}  // namespace orvane::image_to_pdf
