// BMP (Windows and OS/2 bitmaps): 1, 4 and 8-bit palettes (also RLE4/RLE8),
// 16, 24 and 32-bit pixels with optional bit fields and alpha.
#include <bit>
#include <cstring>
#include <string>

#include "readers.hpp"

namespace orvane::image_to_pdf {
namespace {

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3,
                        BI_ALPHABITFIELDS = 6;

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> d) : d_(d) {}
  bool has(std::uint64_t at, std::uint64_t n) const {
    return at <= d_.size() && n <= d_.size() - at;
  }
  std::uint32_t u8(std::uint64_t at) const { return d_[at]; }
  std::uint32_t u16(std::uint64_t at) const { return d_[at] | (d_[at + 1] << 8); }
  std::uint32_t u32(std::uint64_t at) const { return u16(at) | (u16(at + 2) << 16); }
  std::size_t size() const { return d_.size(); }

 private:
  std::span<const std::uint8_t> d_;
};

// One colour channel described by a bit mask, scaled to 8 bits.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;

  explicit Field(std::uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = (std::uint64_t{1} << std::popcount(m)) - 1;
  }
  std::uint8_t get(std::uint32_t px) const {
    if (max == 0) return 0;
    const std::uint64_t v = (px & mask) >> shift;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (v * 255 + max / 2) / max));
  }
};

struct Header {
  std::uint32_t pixel_offset = 0;
  std::uint32_t dib_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top to bottom
  std::uint32_t bpp = 0;
  std::uint32_t compression = BI_RGB;
  std::uint32_t colors_used = 0;
  std::int64_t ppm_x = 0;
  std::int64_t ppm_y = 0;
  std::uint32_t masks[4] = {};  // red, green, blue, alpha
  bool has_masks = false;
};

Error bad(const std::string& detail) { return damaged_picture("BMP", detail); }

Result<Header> read_header(const Bytes& b) {
  Header h;
  if (!b.has(0, 18)) return bad(std::string(PICTURE_CUT_SHORT));
  h.pixel_offset = b.u32(10);
  h.dib_size = b.u32(14);
  if (h.dib_size == 12) {
    if (!b.has(14, 12)) return bad(std::string(PICTURE_CUT_SHORT));
    h.width = b.u16(18);
    h.height = b.u16(20);
    h.bpp = b.u16(24);
    return h;
  }
  if (h.dib_size < 40 || h.dib_size > 1024 || !b.has(14, h.dib_size)) {
    return bad("未知的文件头长度 " + std::to_string(h.dib_size));
  }
  h.width = static_cast<std::int32_t>(b.u32(18));
  h.height = static_cast<std::int32_t>(b.u32(22));
  h.bpp = b.u16(28);
  h.compression = b.u32(30);
  h.ppm_x = static_cast<std::int32_t>(b.u32(38));
  h.ppm_y = static_cast<std::int32_t>(b.u32(42));
  h.colors_used = b.u32(46);
  if (h.dib_size == 64 && h.compression > BI_RLE4) return bad("不支持这种 OS/2 压缩方式");
  if (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS) {
    // Masks follow a 40-byte header, or are part of a longer one.
    const int count = h.compression == BI_ALPHABITFIELDS || h.dib_size >= 56 ? 4 : 3;
    if (!b.has(54, 4u * count)) return bad(std::string(PICTURE_CUT_SHORT));
    for (int i = 0; i < count; ++i) h.masks[i] = b.u32(54 + 4u * i);
    h.has_masks = true;
  }
  return h;
}

// Palette entries as RGB triplets.
Result<std::vector<std::uint8_t>> read_palette(const Bytes& b, const Header& h) {
  const std::uint64_t entry = h.dib_size == 12 ? 3 : 4;
  std::uint64_t count = h.colors_used != 0 ? h.colors_used : (std::uint64_t{1} << h.bpp);
  if (count > 256) count = 256;
  std::uint64_t at = 14 + std::uint64_t{h.dib_size};
  if (h.dib_size == 40 && h.has_masks) at += h.compression == BI_ALPHABITFIELDS ? 16 : 12;
  std::vector<std::uint8_t> rgb(256 * 3, 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!b.has(at + i * entry, 3)) return bad("调色板不完整");
    rgb[i * 3] = static_cast<std::uint8_t>(b.u8(at + i * entry + 2));
    rgb[i * 3 + 1] = static_cast<std::uint8_t>(b.u8(at + i * entry + 1));
    rgb[i * 3 + 2] = static_cast<std::uint8_t>(b.u8(at + i * entry));
  }
  return rgb;
}

Error cut_off_runs() { return bad(std::string(PICTURE_CUT_SHORT)); }

// Walks the codes of a run-length-encoded picture, bottom row first, and
// calls `run(x, y, count, at, repeated)` for each run of `count` pixels from
// column x of stored row y: the byte at `at` repeated, or the bytes from
// `at` on. Fails where the codes stop before the last row and before the
// end-of-picture code; never reads past the file.
template <typename Run>
Status walk_runs(const Bytes& b, const Header& h, std::uint64_t rows, const Run& run) {
  const bool four = h.compression == BI_RLE4;
  std::uint64_t at = h.pixel_offset;
  std::uint64_t x = 0, y = 0;
  while (y < rows) {
    if (!b.has(at, 2)) return cut_off_runs();
    const std::uint32_t n = b.u8(at), v = b.u8(at + 1);
    if (n > 0) {
      run(x, y, n, at + 1, true);
      x += n;
      at += 2;
      continue;
    }
    at += 2;
    if (v == 0) {
      x = 0;
      ++y;
    } else if (v == 1) {
      break;
    } else if (v == 2) {
      if (!b.has(at, 2)) return cut_off_runs();
      x += b.u8(at);
      y += b.u8(at + 1);
      at += 2;
    } else {
      const std::uint64_t bytes = four ? (v + 1) / 2 : v;
      if (!b.has(at, bytes)) return cut_off_runs();
      run(x, y, v, at, false);
      x += v;
      at += bytes + (bytes % 2);
    }
  }
  return {};
}

// Palette indices of a run-length-encoded picture, bottom row first.
Result<std::vector<std::uint8_t>> decode_runs(const Bytes& b, const Header& h, std::uint64_t w,
                                              std::uint64_t rows) {
  std::vector<std::uint8_t> idx(w * rows, 0);
  const bool four = h.compression == BI_RLE4;
  auto nibble = [four](std::uint32_t byte, std::uint64_t i) {
    return four ? ((i % 2 == 0) ? byte >> 4 : byte & 0x0F) : byte;
  };
  ORVANE_CHECK(walk_runs(
      b, h, rows,
      [&](std::uint64_t x, std::uint64_t y, std::uint64_t count, std::uint64_t at, bool repeated) {
        for (std::uint64_t i = 0; i < count && x + i < w; ++i) {
          const std::uint32_t byte = b.u8(repeated ? at : at + (four ? i / 2 : i));
          idx[y * w + x + i] = static_cast<std::uint8_t>(nibble(byte, i));
        }
      }));
  return idx;
}

}  // namespace

Status read_bmp(std::span<const std::uint8_t> data, const PictureSink& sink) {
  const Bytes b(data);
  ORVANE_TRY(const Header h, read_header(b));
  if (h.width <= 0 || h.height == 0) return bad("图片尺寸无效");
  const bool top_down = h.height < 0;
  const std::uint64_t w = static_cast<std::uint64_t>(h.width);
  const std::uint64_t rows = static_cast<std::uint64_t>(top_down ? -h.height : h.height);
  ORVANE_CHECK(check_picture_size(w, rows, 4));
  const bool rle = h.compression == BI_RLE8 || h.compression == BI_RLE4;
  const bool fields = h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS;
  const bool palette = h.bpp == 1 || h.bpp == 2 || h.bpp == 4 || h.bpp == 8;
  const bool valid =
      (h.compression == BI_RGB && (palette || h.bpp == 16 || h.bpp == 24 || h.bpp == 32)) ||
      (h.compression == BI_RLE8 && h.bpp == 8 && !top_down) ||
      (h.compression == BI_RLE4 && h.bpp == 4 && !top_down) ||
      (fields && (h.bpp == 16 || h.bpp == 32));
  if (!valid) {
    return bad("不支持这种格式：每像素 " + std::to_string(h.bpp) + " 位，压缩方式 " +
               std::to_string(h.compression));
  }

  // What the header claims must lie in the file before anything is allocated
  // for it: a few dozen bytes can claim a picture of hundreds of megabytes.
  std::vector<std::uint8_t> rgb;
  if (palette) {
    ORVANE_TRY(rgb, read_palette(b, h));
  }
  const std::uint64_t stride = (w * h.bpp + 31) / 32 * 4;
  if (rle) {
    ORVANE_CHECK(walk_runs(b, h, rows, [](auto...) {}));
  } else if (!b.has(h.pixel_offset, stride * rows)) {
    return bad(std::string(PICTURE_CUT_SHORT) + "（文件头声明 " + std::to_string(w) + "×" +
               std::to_string(rows) + " 像素）");
  }

  Picture p;
  p.width = static_cast<std::uint32_t>(w);
  p.height = static_cast<std::uint32_t>(rows);
  if (h.ppm_x > 0 && h.ppm_y > 0) {
    p.dpi_x = dpi_from_per_metre(static_cast<double>(h.ppm_x));
    p.dpi_y = dpi_from_per_metre(static_cast<double>(h.ppm_y));
  }
  p.samples.resize(w * rows * 3);
  auto out_row = [&](std::uint64_t stored) { return top_down ? stored : rows - 1 - stored; };

  if (palette) {
    std::vector<std::uint8_t> idx;
    if (rle) {
      ORVANE_TRY(idx, decode_runs(b, h, w, rows));
    } else {
      idx.resize(w * rows);
      const std::uint32_t per_byte = 8 / h.bpp, mask = (1u << h.bpp) - 1;
      for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint64_t row = h.pixel_offset + y * stride;
        for (std::uint64_t x = 0; x < w; ++x) {
          const std::uint32_t byte = b.u8(row + x / per_byte);
          const std::uint32_t shift = 8 - h.bpp * (1 + x % per_byte);
          idx[y * w + x] = static_cast<std::uint8_t>((byte >> shift) & mask);
        }
      }
    }
    for (std::uint64_t y = 0; y < rows; ++y) {
      std::uint8_t* out = p.samples.data() + out_row(y) * w * 3;
      for (std::uint64_t x = 0; x < w; ++x) std::memcpy(out + x * 3, &rgb[idx[y * w + x] * 3u], 3);
    }
    bool grey = true;
    for (std::size_t i = 0; grey && i < 256; ++i) {
      grey = rgb[i * 3] == rgb[i * 3 + 1] && rgb[i * 3] == rgb[i * 3 + 2];
    }
    if (grey) {
      for (std::size_t i = 0; i < w * rows; ++i) p.samples[i] = p.samples[i * 3];
      p.samples.resize(w * rows);
      p.color = ColorSpace::gray;
    }
    return sink(std::move(p));
  }

  std::uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
  if (!fields) {  // BI_RGB: a fourth byte of 32-bit pixels is unused
    if (h.bpp == 16) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
    } else {
      masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF, masks[3] = 0;
    }
  }
  const Field red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
  const std::uint64_t bytes_pp = h.bpp / 8;
  if (alpha.max != 0) p.alpha.resize(w * rows);
  bool any_alpha = false, opaque = true;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint64_t row = h.pixel_offset + y * stride;
    const std::uint64_t out = out_row(y) * w;
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t at = row + x * bytes_pp;
      std::uint32_t px = b.u8(at) | (b.u8(at + 1) << 8);
      if (bytes_pp >= 3) px |= b.u8(at + 2) << 16;
      if (bytes_pp == 4) px |= b.u8(at + 3) << 24;
      std::uint8_t* rgb = p.samples.data() + (out + x) * 3;
      rgb[0] = red.get(px);
      rgb[1] = green.get(px);
      rgb[2] = blue.get(px);
      if (alpha.max != 0) {
        const std::uint8_t a = alpha.get(px);
        p.alpha[out + x] = a;
        any_alpha = any_alpha || a != 0;
        opaque = opaque && a == 0xFF;
      }
    }
  }
  // An alpha channel that is zero everywhere was never meant as one.
  if (!any_alpha || opaque) p.alpha = {};
  return sink(std::move(p));
}

}  // namespace orvane::image_to_pdf
