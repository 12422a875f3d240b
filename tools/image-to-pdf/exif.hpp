// The orientation that cameras and phones record in EXIF data.
#pragma once

#include <cstdint>
#include <span>

namespace orvane::image_to_pdf {

// The Orientation tag (1 to 8) of a TIFF-structured EXIF block (the part after
// "Exif\0\0"); 1 when it is missing, malformed or out of range.
int exif_orientation(std::span<const std::uint8_t> tiff);

}  // namespace orvane::image_to_pdf
