// The HEIC (HEIF) reader of orvane-image-to-pdf.
#include "picture_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::fuzz::write_pictures(orvane::image_to_pdf::Format::heif, data, size);
  return 0;
}
