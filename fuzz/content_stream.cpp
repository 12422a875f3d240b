// The blank-page check of one page's content stream.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf-examine/blank_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orvane::pdf_examine::content_is_blank(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
