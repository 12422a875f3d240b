// Where a picture goes on its page: the page size and the matrix that maps the
// image's unit square onto the page, turned as its EXIF orientation says.
#pragma once

#include <array>

#include "picture.hpp"

namespace orvane::image_to_pdf {

struct Placement {
  double page_width = 0;  // points
  double page_height = 0;
  std::array<double, 6> matrix{};  // a b c d e f, for the "cm" operator
};

// The page is the picture's size at its resolution (1 pixel = 1 point at 72 dpi),
// width and height swapped for the orientations that turn it a quarter.
Placement place(const Picture& picture);

}  // namespace orvane::image_to_pdf
