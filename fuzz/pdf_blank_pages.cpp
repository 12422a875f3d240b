// The removal of blank inner pages from a converted PDF: every page checked,
// the blank ones between the first and the last removed, the file replaced.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "queue/blank_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvane::fuzz::InputFile file("converted.pdf");
  (void)orvane::queue::remove_blank_inner_pages(file.write(data, size));
  return 0;
}
