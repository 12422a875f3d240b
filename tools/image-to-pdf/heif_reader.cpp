// HEIC (and other HEIF stills): the primary picture, decoded by libheif to 8-bit
// RGB, with alpha when it has one. libheif applies the container's rotation and
// mirroring itself; these are the authoritative orientation of a HEIF picture
// (the EXIF copy phones also write must not be applied a second time).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <libheif/heif.h>

#include "heif_layout.hpp"
#include "readers.hpp"

namespace orvane::image_to_pdf {
namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// The library's own words are English: the complaint says only that the
// picture cannot be decoded.
Error failed(const heif_error&) { return damaged_picture("HEIC", ""); }

}  // namespace

Status read_heif(std::span<const std::uint8_t> data, const PictureSink& sink) {
  // libheif decodes whatever size the coded streams name, whatever size the file declares.
  ORVANE_CHECK(check_heif_layout(data));
  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx) return Error("内存不足，无法读取 HEIC 图片");
  heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(MAX_DIMENSION));
  heif_context_set_max_decoding_threads(ctx.get(), 2);
  heif_error e =
      heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr);
  if (e.code != heif_error_Ok) return failed(e);

  heif_image_handle* raw_handle = nullptr;
  e = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  std::unique_ptr<heif_image_handle, HandleFree> handle(raw_handle);
  if (e.code != heif_error_Ok || !handle) return failed(e);

  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  if (width <= 0 || height <= 0) return damaged_picture("HEIC", "图片尺寸无效");
  ORVANE_CHECK(
      check_picture_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 4));
  const bool has_alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;

  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return Error("内存不足，无法读取 HEIC 图片");
  options->convert_hdr_to_8bit = 1;
  heif_image* raw_image = nullptr;
  e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                        has_alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        options.get());
  std::unique_ptr<heif_image, ImageFree> image(raw_image);
  if (e.code != heif_error_Ok || !image) return failed(e);

  // The decoded size includes the rotation that libheif applied.
  const int out_w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int out_h = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int channels = has_alpha ? 4 : 3;
  if (plane == nullptr || out_w <= 0 || out_h <= 0 || stride < out_w * channels ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
    return damaged_picture("HEIC", "解码后的像素布局不对");
  }
  ORVANE_CHECK(
      check_picture_size(static_cast<std::uint64_t>(out_w), static_cast<std::uint64_t>(out_h), 4));
  // Turned or cropped, never larger than declared.
  if (std::max(out_w, out_h) > std::max(width, height) ||
      std::min(out_w, out_h) > std::min(width, height)) {
    return damaged_picture("HEIC", "解码后的图片比声明的大");
  }

  Picture p;
  p.width = static_cast<std::uint32_t>(out_w);
  p.height = static_cast<std::uint32_t>(out_h);
  p.color = ColorSpace::rgb;
  const std::size_t count = std::size_t{p.width} * p.height;
  p.samples.resize(count * 3);
  if (has_alpha) p.alpha.resize(count);
  bool opaque = true;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* in = plane + static_cast<std::size_t>(stride) * y;
    std::uint8_t* rgb = p.samples.data() + std::size_t{y} * p.width * 3;
    if (!has_alpha) {
      std::memcpy(rgb, in, std::size_t{p.width} * 3);
      continue;
    }
    std::uint8_t* a = p.alpha.data() + std::size_t{y} * p.width;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      std::memcpy(rgb + x * 3, in + x * 4, 3);
      a[x] = in[x * 4 + 3];
      opaque = opaque && a[x] == 0xFF;
    }
  }
  if (has_alpha && opaque) p.alpha = {};
  return sink(std::move(p));
}

}  // namespace orvane::image_to_pdf
