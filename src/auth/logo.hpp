// The logo drawn in the middle of the pairing QR code: a 1024 x 1024 opaque
// RGB PNG (src/auth/logo.png, made by tools/logo/make_logo.py), built into
// the program.
#pragma once

#include <string_view>

namespace orvane::auth {

std::string_view logo_png();

}  // namespace orvane::auth
