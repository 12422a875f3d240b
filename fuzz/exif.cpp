// The EXIF orientation reader of orvane-image-to-pdf (the TIFF-structured block).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int orientation =
      orvane::image_to_pdf::exif_orientation(std::span<const std::uint8_t>(data, size));
  if (orientation < 1 || orientation > 8) std::abort();
  return 0;
}
