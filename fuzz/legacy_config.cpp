// "config.json" of the earlier data folder, read and then checked as the
// import checks it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/legacy_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::database;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto settings = detail::parse_legacy_settings(text)) (void)validate_settings(*settings);
  return 0;
}
