/*
 * Removes headers that share a name with the fixed four, then appends those four, so each appears
 * exactly once whatever the answer held before, even if this runs twice on it.
 */
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/ascii.hpp"
#include "vivo/router.hpp"

namespace orvane::vivo {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> SECURITY_HEADERS{{
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "no-referrer"},
    {"x-frame-options", "DENY"},
    {"content-security-policy",
     "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; "
     "connect-src 'self'"},
}};

}  // namespace

// Every answer gets them, so they are set in one pass over the answer's fields.
void add_security_headers(HttpResponse& response) {
  // Header names ignore case, so an "X-Frame-Options" set elsewhere must go as well.
  std::erase_if(response.headers, [](const auto& header) {
    return std::any_of(SECURITY_HEADERS.begin(), SECURITY_HEADERS.end(), [&](const auto& security) {
      return ascii_iequals(header.first, security.first);
    });
  });
  response.headers.reserve(response.headers.size() + SECURITY_HEADERS.size());
  for (const auto& [name, value] : SECURITY_HEADERS) {
    // These views point at string literals, which live as long as the program.
    response.headers.emplace_back(HeaderText::lasting(name), HeaderText::lasting(value));
  }
}

}  // namespace orvane::vivo
