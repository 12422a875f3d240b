/*
 * Decodes PNG bytes to 8-bit RGB, resizes pictures, and encodes RGBA pixels as PNG. Resizing
 * handles the two axes separately: contributions works out once per axis which source pixels feed
 * each output pixel, then resample_lanczos3 applies those weights along the rows and afterwards
 * down the columns. The intermediate rows stay in float, so rounding to bytes happens only once,
 * at the end. Nothing is kept between calls.
 */
#include "auth/raster.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace orvane::auth {
namespace {

// The Lanczos window of radius 3. Zero needs its own case because the formula would divide 0 by 0.
// The weight can be negative: at 1.5 it is about -0.135.
double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  const double pi_x = std::numbers::pi * x;
  return 3.0 * std::sin(pi_x) * std::sin(pi_x / 3.0) / (pi_x * pi_x);
}

// The source pixels and weights that make one output pixel along an axis.
struct Contribution {
  // Pixels first to first + weights.size() - 1 all lie inside the picture, and the weights add up
  // to 1 apart from rounding.
  unsigned first = 0;
  std::vector<float> weights;
};

// `in` must be at least 1, because in - 1 is used as the last pixel's index.
std::vector<Contribution> contributions(unsigned in, unsigned out) {
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(scale, 1.0);  // widen the filter when shrinking
  // Shrinking 1024 pixels to 80 gives a scale of 12.8 and a support of 38.4. Output pixel 1 is
  // then centred on 19.2 and reads taps -20 to 58, of which -20 to -1 fold onto pixel 0.
  const double support = 3.0 * filter_scale;
  std::vector<Contribution> all(out);
  for (unsigned i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    const auto left = static_cast<long>(std::floor(center - support));
    const auto right = static_cast<long>(std::ceil(center + support));
    std::vector<double> raw;
    double sum = 0;
    for (long j = left; j <= right; ++j) {
      const double w = lanczos3((j + 0.5 - center) / filter_scale);
      raw.push_back(w);
      sum += w;
    }
    // Taps outside the picture repeat its edge pixel: fold them onto it.
    Contribution& c = all[i];
    const long lo = std::clamp<long>(left, 0, in - 1);
    const long hi = std::clamp<long>(right, 0, in - 1);
    c.first = static_cast<unsigned>(lo);
    c.weights.assign(static_cast<std::size_t>(hi - lo + 1), 0.0F);
    for (long j = left; j <= right; ++j) {
      const long at = std::clamp<long>(j, 0, in - 1);
      // Dividing by the sum keeps a flat colour unchanged, since sampled weights do not add up to
      // a fixed total by themselves.
      c.weights[static_cast<std::size_t>(at - lo)] +=
          static_cast<float>(raw[static_cast<std::size_t>(j - left)] / sum);
    }
  }
  return all;
}

std::uint8_t to_byte(float value) {
  // Negative weights can push a value below 0 or above 255 near sharp edges, so it is clamped
  // before narrowing.
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

Result<Image> decode_png_rgb(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return Error(fmt::format("PNG 图片无法读取: {}", image.message));
  }
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it. libpng converts the pixels to this layout.
  image.format = PNG_FORMAT_RGB;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.channels = 3;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    // Copied before the free because the text is stored inside `image`.
    const std::string message = image.message;
    png_image_free(&image);
    return Error(fmt::format("PNG 图片无法读取: {}", message));
  }
  return out;
}

Result<std::string> encode_png_rgba(const Image& source) {
  if (source.channels != 4) return Error("PNG 编码需要 RGBA 像素");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = source.width;
  image.height = source.height;
  image.format = PNG_FORMAT_RGBA;
  image.flags = PNG_IMAGE_FLAG_FAST;
  // Written once into a buffer of the largest size a PNG of this picture can
  // have (measuring first would compress the picture twice).
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string out(size, '\0');
  if (png_image_write_to_memory(&image, out.data(), &size, 0, source.pixels.data(), 0, nullptr) ==
      0) {
    return Error(fmt::format("PNG 编码失败: {}", image.message));
  }
  // The write replaced `size` with the number of bytes actually produced.
  out.resize(size);
  return out;
}

Image resample_lanczos3(const Image& source, unsigned width, unsigned height) {
  const unsigned ch = source.channels;
  const auto across = contributions(source.width, width);
  const auto down = contributions(source.height, height);

  // Rows first: source.height rows of `width` pixels.
  std::vector<float> rows(std::size_t{source.height} * width * ch);
  for (unsigned y = 0; y < source.height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const auto& c = across[x];
      float* out = &rows[(std::size_t{y} * width + x) * ch];
      for (std::size_t k = 0; k < c.weights.size(); ++k) {
        const std::uint8_t* in = source.at(c.first + static_cast<unsigned>(k), y);
        for (unsigned n = 0; n < ch; ++n) out[n] += c.weights[k] * in[n];
      }
    }
  }
  // Then columns.
  Image result{width, height, ch, std::vector<std::uint8_t>(std::size_t{width} * height * ch)};
  std::vector<float> sum(ch);
  for (unsigned y = 0; y < height; ++y) {
    const auto& c = down[y];
    for (unsigned x = 0; x < width; ++x) {
      // The buffer is reused for every pixel, so the previous sums must be cleared.
      std::fill(sum.begin(), sum.end(), 0.0F);
      for (std::size_t k = 0; k < c.weights.size(); ++k) {
        const float* in = &rows[((c.first + k) * width + x) * ch];
        for (unsigned n = 0; n < ch; ++n) sum[n] += c.weights[k] * in[n];
      }
      std::uint8_t* out = result.at(x, y);
      for (unsigned n = 0; n < ch; ++n) out[n] = to_byte(sum[n]);
    }
  }
  return result;
}

}  // namespace orvane::auth
