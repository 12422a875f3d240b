// Pictures made in code for the converter's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvane::image_to_pdf_test {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
  std::uint8_t r, g, b;
};

// The colour of pixel (x, y), row 0 at the top.
using PixelFn = std::function<Rgb(std::uint32_t x, std::uint32_t y)>;

PixelFn solid(Rgb c);

// Red in the block [0, bw) × [0, bh) at the top-left corner, white elsewhere.
PixelFn corner_block(std::uint32_t bw, std::uint32_t bh);

enum class JpegKind { rgb, gray, adobe_cmyk };

// A baseline JPEG (progressive, in libjpeg's usual ten scans, when asked);
// `orientation` > 0 adds an EXIF block with that Orientation.
Bytes make_jpeg(std::uint32_t w, std::uint32_t h, const PixelFn& px, JpegKind kind = JpegKind::rgb,
                int orientation = 0, bool progressive = false);

struct PngOptions {
  int color_type;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  std::uint8_t alpha = 0xFF;  // for colour types with alpha
  double dpi = 0;             // 0: no pHYs chunk
};
Bytes make_png(std::uint32_t w, std::uint32_t h, const PixelFn& px, const PngOptions& options);

// A TIFF with one page per entry of `pages` (each w × h, the given colour),
// each followed by a half-size thumbnail directory when asked.
void write_tiff(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                const std::vector<PixelFn>& pages, int orientation = 1, bool thumbnails = false);

// A 24-bit BMP, or an 8-bit palette BMP of the picture's colours when `palette`.
Bytes make_bmp(std::uint32_t w, std::uint32_t h, const PixelFn& px, bool palette);

// A HEIC picture encoded by libheif, with `orientation` recorded in the container
// (1 = none); false when libheif has no HEVC encoder here.
bool write_heic(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                const PixelFn& px, int orientation = 1);

void write_file(const std::filesystem::path& path, const Bytes& data);
Bytes read_file(const std::filesystem::path& path);

}  // namespace orvane::image_to_pdf_test
