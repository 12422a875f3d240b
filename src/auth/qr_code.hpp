// QR codes (ISO/IEC 18004) at error-correction level H, and their rendering
// as the pairing picture: modules on a white square canvas with a quiet zone,
// the logo on a white square in the middle, written as an RGBA PNG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/raster.hpp"
#include "common/error.hpp"

namespace orvane::auth {

// N x N modules, row by row from the top, true for dark.
struct QrMatrix {
  unsigned size = 0;
  std::vector<std::uint8_t> dark;

  bool at(unsigned row, unsigned column) const { return dark[row * size + column] != 0; }
};

// The smallest of versions 1 to 40 that holds the text's bytes at level H,
// with numeric, alphanumeric and byte segments chosen to keep the bit stream
// short and the mask of the lowest penalty. Letter case is kept. Fails when
// even version 40 cannot hold the text.
Result<QrMatrix> encode_qr(std::string_view text);

// The sizes of the picture of an N-module code.
struct QrLayout {
  unsigned module;     // pixels per module: ceil(560 / (N + 8)), at least 1
  unsigned side;       // (N + 8) x module, between 561 and 740 for versions 1 to 40
  unsigned logo;       // side / 7
  unsigned margin;     // side / 55: the white ring around the logo
  unsigned square;     // logo + 2 x margin
  unsigned square_at;  // (side - square) / 2: the white square's top-left corner
};
QrLayout qr_layout(unsigned modules);

// The picture of `matrix` with `logo` (any size; resampled with Lanczos3)
// placed in its middle, as RGBA pixels.
Result<Image> render_qr_image(const QrMatrix& matrix, const Image& logo);

// The pairing picture of a link: its QR code with the built-in logo, as PNG
// bytes (RGBA, 8 bits per channel, not interlaced). The logo is decoded and
// resampled anew on every call.
Result<std::string> render_pairing_qr(std::string_view link);

}  // namespace orvane::auth
