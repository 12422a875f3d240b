// PNG: decoded with libpng to grey or RGB samples of 8 or 16 bits; palettes are
// expanded; transparency (an alpha channel or tRNS) becomes a separate alpha plane.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "readers.hpp"

namespace orvane::image_to_pdf {
namespace {

struct Source {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
  // The file ended before the data that the decoder asked for.
  bool cut_short = false;
};

// The library's own words are English: only a file cut short is said in ours.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (length > src->data.size() - src->pos) {
    src->cut_short = true;
    png_error(png, "cut short");
  }
  std::memcpy(out, src->data.data() + src->pos, length);
  src->pos += length;
}

struct Layout {
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;  // after the transformations: 8 or 16
  int channels;   // after the transformations: 1 to 4
  std::size_t rowbytes;
  png_uint_32 ppm_x;  // pixels per metre, 0 when unknown
  png_uint_32 ppm_y;
};

// Only plain C objects live in the two functions below: libpng leaves them by
// longjmp on an error.
bool read_layout(png_structp png, png_infop info, Layout* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int color_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->bit_depth = png_get_bit_depth(png, info);
  out->channels = png_get_channels(png, info);
  out->rowbytes = png_get_rowbytes(png, info);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    out->ppm_x = x;
    out->ppm_y = y;
  }
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

class Reader {
 public:
  explicit Reader(Source* src) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, src, on_error, on_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ != nullptr) {
      png_set_read_fn(png_, src, on_read);
      png_set_user_limits(png_, MAX_DIMENSION, MAX_DIMENSION);
      png_set_chunk_malloc_max(png_, 64u << 20);
    }
  }
  ~Reader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

Status read_png(std::span<const std::uint8_t> data, const PictureSink& sink) {
  Source src;
  src.data = data;
  Reader reader(&src);
  if (reader.info() == nullptr) return Error("内存不足，无法读取 PNG 图片");
  Layout l{};
  const auto why = [&src] { return src.cut_short ? PICTURE_CUT_SHORT : std::string_view(); };
  if (!read_layout(reader.png(), reader.info(), &l)) return damaged_picture("PNG", why());
  if ((l.bit_depth != 8 && l.bit_depth != 16) || l.channels < 1 || l.channels > 4) {
    return damaged_picture("PNG", "不支持这种像素格式");
  }
  const std::size_t sample_bytes = static_cast<std::size_t>(l.bit_depth / 8);
  const std::size_t pixel_bytes = sample_bytes * static_cast<std::size_t>(l.channels);
  ORVANE_CHECK(check_picture_size(l.width, l.height, pixel_bytes));
  if (l.rowbytes != pixel_bytes * l.width) return damaged_picture("PNG", "像素行的长度不对");

  std::vector<std::uint8_t> pixels(l.rowbytes * l.height);
  std::vector<png_bytep> rows(l.height);
  for (png_uint_32 y = 0; y < l.height; ++y) rows[y] = pixels.data() + l.rowbytes * y;
  if (!read_rows(reader.png(), rows.data())) return damaged_picture("PNG", why());

  Picture p;
  p.width = l.width;
  p.height = l.height;
  p.bits = l.bit_depth;
  p.color = l.channels <= 2 ? ColorSpace::gray : ColorSpace::rgb;
  if (l.ppm_x != 0 && l.ppm_y != 0) {
    p.dpi_x = dpi_from_per_metre(l.ppm_x);
    p.dpi_y = dpi_from_per_metre(l.ppm_y);
  }
  const bool has_alpha = l.channels == 2 || l.channels == 4;
  if (!has_alpha) {
    p.samples = std::move(pixels);
    return sink(std::move(p));
  }

  // Split the alpha samples off, the colour ones moved forward in place (so
  // the picture never holds its samples twice); a plane that is opaque
  // everywhere is dropped.
  const std::size_t color_bytes = pixel_bytes - sample_bytes;
  const std::size_t count = std::size_t{l.width} * l.height;
  p.alpha.resize(count * sample_bytes);
  bool opaque = true;
  std::uint8_t* color = pixels.data();
  std::uint8_t* alpha = p.alpha.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = pixels.data() + i * pixel_bytes;
    for (std::size_t b = 0; b < sample_bytes; ++b) {
      alpha[b] = in[color_bytes + b];
      opaque = opaque && alpha[b] == 0xFF;
    }
    std::memmove(color, in, color_bytes);
    color += color_bytes;
    alpha += sample_bytes;
  }
  pixels.resize(count * color_bytes);
  p.samples = std::move(pixels);
  if (opaque) p.alpha = {};
  return sink(std::move(p));
}

}  // namespace orvane::image_to_pdf
