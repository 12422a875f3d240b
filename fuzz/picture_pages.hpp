// The picture targets: one reader over the input, each picture it gives
// placed and written as a PDF page (to /dev/null), as the program does.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "pdf_writer.hpp"
#include "readers.hpp"

namespace orvane::fuzz {

inline void write_pictures(image_to_pdf::Format format, const std::uint8_t* data,
                           std::size_t size) {
  static const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) std::abort();
  // Made at the first picture, as the program does (it reserves its buffers at once).
  std::optional<image_to_pdf::PdfWriter> writer;
  const auto read = image_to_pdf::read_pictures(format, std::span<const std::uint8_t>(data, size),
                                                [&](image_to_pdf::Picture&& picture) -> Status {
                                                  if (!writer) writer.emplace(null_fd);
                                                  return writer->add_page(picture);
                                                });
  if (read && writer) (void)writer->finish();
}

}  // namespace orvane::fuzz
