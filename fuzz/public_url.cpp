// The URL reader (public address of the settings, server address of pairing
// links) and the settings rule that takes an address only with an http or
// https scheme and a host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/url.hpp"
#include "database/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::database;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = orvane::parse_url(text)) (void)orvane::serialize_origin(*url);
  Settings settings;
  settings.public_url = std::string(text);
  (void)validate_settings(settings);
  return 0;
}
