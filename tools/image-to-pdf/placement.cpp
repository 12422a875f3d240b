#include "placement.hpp"

namespace orvane::image_to_pdf {

Placement place(const Picture& picture) {
  const double w = picture.width * 72.0 / picture.dpi_x;
  const double h = picture.height * 72.0 / picture.dpi_y;
  const int o = picture.orientation >= 1 && picture.orientation <= 8 ? picture.orientation : 1;
  Placement p;
  const bool quarter = o >= 5;
  p.page_width = quarter ? h : w;
  p.page_height = quarter ? w : h;
  const double pw = p.page_width, ph = p.page_height;
  // Image space: (0,0) is the bottom-left of the last stored row, (1,1) the
  // top-right of the first. Each case sends the first stored row and column
  // where the orientation tag says they are displayed.
  switch (o) {
    case 1:  // row 0 at the top, column 0 at the left
      p.matrix = {pw, 0, 0, ph, 0, 0};
      break;
    case 2:  // mirrored left to right
      p.matrix = {-pw, 0, 0, ph, pw, 0};
      break;
    case 3:  // turned half a circle
      p.matrix = {-pw, 0, 0, -ph, pw, ph};
      break;
    case 4:  // mirrored top to bottom
      p.matrix = {pw, 0, 0, -ph, 0, ph};
      break;
    case 5:  // row 0 at the left, column 0 at the top
      p.matrix = {0, -ph, -pw, 0, pw, ph};
      break;
    case 6:  // row 0 at the right, column 0 at the top (turned clockwise)
      p.matrix = {0, -ph, pw, 0, 0, ph};
      break;
    case 7:  // row 0 at the right, column 0 at the bottom
      p.matrix = {0, ph, pw, 0, 0, 0};
      break;
    case 8:  // row 0 at the left, column 0 at the bottom (turned anticlockwise)
      p.matrix = {0, ph, -pw, 0, pw, 0};
      break;
  }
  return p;
}

}  // namespace orvane::image_to_pdf
