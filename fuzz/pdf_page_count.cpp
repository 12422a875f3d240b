// The page count of a PDF as the inspection program takes it for the worker before printing.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "pdf-inspect/page_count.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvane::fuzz::InputFile file("input.pdf");
  (void)orvane::pdf_inspect::count_printable_pdf_pages(file.write(data, size));
  return 0;
}
