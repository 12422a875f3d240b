#include "vivo/models/header_value.hpp"

#include "vivo/models/debug_text.hpp"

namespace orvane::vivo {

Result<std::string> to_header_value(std::string_view text) {
  for (const char c : text) {
    // Where `char` is signed, a byte such as 0xE9 would be negative and fail the test for values
    // below 32; the cast keeps 128 to 255 acceptable.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t') || byte == 127) {
      return Error("Unable to convert IntoHeaderValue(" + detail::debug_string(text) +
                   ") from a header failed to parse header value");
    }
  }
  return std::string(text);
}

}  // namespace orvane::vivo
