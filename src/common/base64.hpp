// Base64 with the URL-safe alphabet of RFC 4648 section 5, without padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

std::string base64url_encode(std::string_view bytes);

// Strict reading: only the URL-safe alphabet, no "=" anywhere, no length of
// 4k+1, and the unused bits of the last character zero. Nothing otherwise.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace orvane
