#include "auth/qr_code.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>

#include "auth/logo.hpp"

namespace orvane::auth {
namespace {

constexpr unsigned QUIET_ZONE = 4;  // modules of white around the code
constexpr unsigned MIN_SIDE = 560;  // the picture is at least this wide

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

Result<QrMatrix> encode_qr(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Error("二维码内容不能包含 NUL 字符");
  const std::string copy(text);
  errno = 0;
  // Version 0 asks for the smallest that fits; the hint QR_MODE_8 with case
  // sensitivity on lets the encoder mix numeric, alphanumeric and byte
  // segments without folding letters.
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1));
  if (!code) {
    return Error(errno == ERANGE ? "配对链接过长，无法生成二维码" : "无法生成二维码");
  }
  QrMatrix matrix;
  matrix.size = static_cast<unsigned>(code->width);
  matrix.dark.resize(std::size_t{matrix.size} * matrix.size);
  for (std::size_t i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = code->data[i] & 1;
  return matrix;
}

QrLayout qr_layout(unsigned modules) {
  QrLayout l{};
  const unsigned span = modules + 2 * QUIET_ZONE;
  l.module = std::max(1u, (MIN_SIDE + span - 1) / span);
  l.side = span * l.module;
  l.logo = l.side / 7;
  l.margin = l.side / 55;
  l.square = l.logo + 2 * l.margin;
  l.square_at = (l.side - l.square) / 2;
  return l;
}

Result<Image> render_qr_image(const QrMatrix& matrix, const Image& logo) {
  const QrLayout l = qr_layout(matrix.size);
  // The modules in grey (0 black, 255 white), then the same as opaque RGBA.
  Image canvas{l.side, l.side, 4, std::vector<std::uint8_t>(std::size_t{l.side} * l.side * 4, 255)};
  for (unsigned r = 0; r < matrix.size; ++r) {
    for (unsigned c = 0; c < matrix.size; ++c) {
      if (!matrix.at(r, c)) continue;
      for (unsigned y = (r + QUIET_ZONE) * l.module; y < (r + QUIET_ZONE + 1) * l.module; ++y) {
        for (unsigned x = (c + QUIET_ZONE) * l.module; x < (c + QUIET_ZONE + 1) * l.module; ++x) {
          std::uint8_t* px = canvas.at(x, y);
          px[0] = px[1] = px[2] = 0;
        }
      }
    }
  }
  // A white square over the middle, then the logo inside its white ring.
  for (unsigned y = l.square_at; y < l.square_at + l.square; ++y) {
    for (unsigned x = l.square_at; x < l.square_at + l.square; ++x) {
      std::uint8_t* px = canvas.at(x, y);
      px[0] = px[1] = px[2] = px[3] = 255;
    }
  }
  if (l.logo == 0) return canvas;
  if (logo.channels != 3 || logo.width == 0 || logo.height == 0) return Error("徽标图片无效");
  const Image small = resample_lanczos3(logo, l.logo, l.logo);
  const unsigned left = l.square_at + l.margin;
  if (left + l.logo > l.side) return Error("徽标超出二维码图片");
  for (unsigned y = 0; y < l.logo; ++y) {
    for (unsigned x = 0; x < l.logo; ++x) {
      const std::uint8_t* in = small.at(x, y);
      std::uint8_t* px = canvas.at(left + x, left + y);
      px[0] = in[0];
      px[1] = in[1];
      px[2] = in[2];
      px[3] = 255;
    }
  }
  return canvas;
}

Result<std::string> render_pairing_qr(std::string_view link) {
  ORVANE_TRY(const QrMatrix matrix, encode_qr(link));
  ORVANE_TRY(const Image logo, decode_png_rgb(logo_png()));
  ORVANE_TRY(const Image picture, render_qr_image(matrix, logo));
  return encode_png_rgba(picture);
}

}  // namespace orvane::auth
