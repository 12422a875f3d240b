// The removal of blank inner pages from a converted PDF: every page checked,
// the blank ones between the first and the last removed, the copy without them
// written and read back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "input_file.hpp"
#include "pdf-examine/blank_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvane::fuzz::InputFile file("converted.pdf");
  const std::filesystem::path& input = file.write(data, size);
  const std::filesystem::path output = input.parent_path() / "without-blank-pages.pdf";
  (void)orvane::pdf_examine::remove_blank_inner_pages(input, output);
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  return 0;
}
