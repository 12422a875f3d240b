/*
 * Screens values read from picture files before the rest of the tool relies on them: sizes beyond
 * the limits become errors, implausible resolutions become 72, and text is flattened for one-line
 * messages. The functions share no state.
 */
#include "picture.hpp"

#include <cmath>
#include <string>

namespace orvane::image_to_pdf {

namespace {

Error too_large(std::uint64_t width, std::uint64_t height) {
  return Error("图片太大：" + std::to_string(width) + "×" + std::to_string(height) +
               " 像素，最多支持 " + std::to_string(MAX_PIXELS / 1'000'000) + " 百万像素");
}

}  // namespace

Status check_picture_pixels(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) {
    return Error("图片尺寸无效：" + std::to_string(width) + "×" + std::to_string(height));
  }
  // Testing the sides first keeps the product within 10^12, far from 64-bit overflow.
  if (width > MAX_DIMENSION || height > MAX_DIMENSION || width * height > MAX_PIXELS) {
    return too_large(width, height);
  }
  return {};
}

Status check_picture_size(std::uint64_t width, std::uint64_t height,
                          std::uint64_t bytes_per_pixel) {
  ORVANE_CHECK(check_picture_pixels(width, height));
  // 10000×10000 passes at 3 bytes per pixel (300,000,000) but not at 8 (800,000,000) under a limit
  // of 512 MiB.
  if (width * height * bytes_per_pixel > MAX_DECODED_BYTES) {
    return Error("图片太大：" + std::to_string(width) + "×" + std::to_string(height) +
                 " 像素，解码后超过 " + std::to_string(MAX_DECODED_BYTES >> 20) + " MB");
  }
  return {};
}

double sane_dpi(double dpi) {
  if (!std::isfinite(dpi) || dpi < 1.0 || dpi > 100'000.0) return 72.0;
  return dpi;
}

double dpi_from_per_metre(double per_metre) {
  const double dpi = per_metre * 0.0254;
  const double whole = std::round(dpi);
  // 2835 per metre gives 72.009 and becomes 72; 3000 gives 76.2 and is kept.
  return sane_dpi(std::fabs(dpi - whole) < 0.05 ? whole : dpi);
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, UTF-8 bytes would be negative and pass for control characters without
    // this cast.
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7f ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Error damaged_picture(std::string_view format, std::string_view detail) {
  std::string message = "图片文件已损坏或无法解码（";
  message += format;
  message += "）";
  const std::string line = one_line(detail);
  if (!line.empty()) {
    message += "：";
    message += line;
  }
  return Error(std::move(message));
}

}  // namespace orvane::image_to_pdf
