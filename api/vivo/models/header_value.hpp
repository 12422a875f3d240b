// Texts as HTTP header values.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvane::vivo {

// The text as a header value when every byte is a tab or lies in 32..255
// other than 127; else the error "Unable to convert IntoHeaderValue(\"…\")
// from a header failed to parse header value".
Result<std::string> to_header_value(std::string_view text);

}  // namespace orvane::vivo
