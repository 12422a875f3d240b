// The public address of the settings: the URL reader and the settings rule
// that takes an address only with an http or https scheme and a host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "database/public_url.hpp"
#include "database/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::database;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)detail::parse_absolute_url(text);
  Settings settings;
  settings.public_url = std::string(text);
  (void)validate_settings(settings);
  return 0;
}
