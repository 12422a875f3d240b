// The page count of a PDF as the worker takes it before printing.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "queue/page_count.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvane::fuzz::InputFile file("input.pdf");
  (void)orvane::queue::count_printable_pdf_pages(file.write(data, size));
  return 0;
}
