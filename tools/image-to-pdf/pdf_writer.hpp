// A small streaming PDF writer: one page per picture, each page showing one
// image that fills it. Pages are written as they come; the page tree, the
// catalogue and the cross-reference table at the end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture.hpp"

namespace orvane::image_to_pdf {

class PdfWriter {
 public:
  // Writes to `fd` (an empty file, positioned at its start); the caller owns it.
  explicit PdfWriter(int fd);

  Status add_page(const Picture& picture);
  // Completes the file. At least one page must have been added.
  Status finish();

 private:
  int reserve_object();
  Status begin_object(int number);
  Status put(std::string_view text);
  Status put_bytes(std::span<const std::uint8_t> bytes);
  Status flush();
  Status write_image(const Picture& picture, int number, int smask);
  Status write_alpha(const Picture& picture, int number);
  // Deflates rows of `row_bytes` with the PNG Paeth predictor (pixels of
  // `pixel_bytes`) as the body of a stream; gives the number of bytes written.
  Result<std::uint64_t> put_deflated(std::span<const std::uint8_t> data, std::size_t row_bytes,
                                     std::size_t pixel_bytes);

  int fd_;
  std::string buffer_;
  std::uint64_t position_ = 0;          // bytes written to the file, buffered ones included
  std::vector<std::uint64_t> offsets_;  // by object number; 0 = not yet written
  std::vector<int> pages_;
  bool started_ = false;
};

}  // namespace orvane::image_to_pdf
