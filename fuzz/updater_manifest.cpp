// The release manifest as the manager's updater reads it. A manifest that passes is written out
// by its own JSON form, which must decode to the same manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OrvaneVivoCore/ReleaseUpdate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvane::vivo_core::ReleaseManifest;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto decoded = ReleaseManifest::decode(body);
  if (!decoded) {
    if (decoded.error().description().empty()) std::abort();
    return 0;
  }
  const ReleaseManifest& manifest = decoded.value();
  if (manifest.artifacts.empty() || manifest.schemaVersion != 1) std::abort();
  const auto back = ReleaseManifest::decode(manifest.toJson().dump());
  if (!back || !(back.value() == manifest)) std::abort();
  return 0;
}
