// The release manifest as the release check reads it. A manifest that passes is written out
// again as JSON, which must read back as the same manifest; its rules must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"
#include "common/time.hpp"
#include "updates/release_manifest.hpp"
#include "updates/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = updates::read_release_manifest(text);
  if (!manifest) {
    if (manifest.error().message().empty()) std::abort();
    return 0;
  }
  if (manifest->component != updates::SERVER_COMPONENT || manifest->artifacts.empty() ||
      !updates::parse_version(manifest->version)) {
    std::abort();
  }
  Json out = Json::object();
  out["schemaVersion"] = manifest->schema_version;
  out["component"] = manifest->component;
  out["version"] = manifest->version;
  out["releasedAt"] = format_api_time(manifest->released_at);
  Json artifacts = Json::array();
  for (const auto& a : manifest->artifacts) {
    if (a.sha256.size() != 64 || a.size == 0 || !a.url.starts_with("https://")) std::abort();
    artifacts.push_back({{"name", a.name}, {"size", a.size}, {"sha256", a.sha256}, {"url", a.url}});
  }
  out["artifacts"] = std::move(artifacts);
  const auto back = updates::read_release_manifest(dump_json(out));
  if (!back || *back != *manifest) std::abort();
  return 0;
}
