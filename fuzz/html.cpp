// The markup detector behind the "xss detected" rule of text fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vivo/models/validation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool markup = orvane::vivo::contains_html(text);
  if (markup != orvane::vivo::validate_no_html(text).has_value()) std::abort();
  // Text without a "<" and without NUL is never markup.
  if (markup && text.find('<') == std::string_view::npos &&
      text.find('\0') == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
