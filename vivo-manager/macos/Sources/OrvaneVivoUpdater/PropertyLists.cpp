#include "OrvaneVivoUpdater/PropertyLists.hpp"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "OrvaneVivoCore/FilePaths.hpp"

namespace orvane::vivo_updater {
namespace {

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

Plist parse(std::string_view data) {
  if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
  return Plist(root);
}

std::optional<std::string> stringValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string out = value;
  std::free(value);
  return out;
}

std::string versionText(plist_t node) {
  if (!node) return {};
  switch (plist_get_node_type(node)) {
    case PLIST_STRING:
      return stringValue(node).value_or("");
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // Integers are kept as 64-bit two's complement.
      return std::to_string(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e18) {
        return std::to_string(static_cast<std::int64_t>(value));
      }
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

std::optional<BundleInfo> readBundleInfo(const std::string& app) {
  struct stat attributes {};
  if (::stat(app.c_str(), &attributes) != 0 || !S_ISDIR(attributes.st_mode)) return std::nullopt;
  std::ifstream file(vivo_core::appendPath(vivo_core::appendPath(app, "Contents"), "Info.plist"),
                     std::ios::binary);
  if (!file) return std::nullopt;
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Plist root = parse(data);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  BundleInfo info;
  info.identifier = stringValue(plist_dict_get_item(root.get(), "CFBundleIdentifier"));
  info.shortVersion = stringValue(plist_dict_get_item(root.get(), "CFBundleShortVersionString"));
  info.buildText = versionText(plist_dict_get_item(root.get(), "CFBundleVersion"));
  return info;
}

vivo_core::Result<std::vector<std::string>, MountReportProblem> readMountPoints(
    std::string_view report) {
  Plist root = parse(report);
  if (!root) return vivo_core::unexpected(MountReportProblem::unreadable);
  if (plist_get_node_type(root.get()) != PLIST_DICT) {
    return vivo_core::unexpected(MountReportProblem::unexpectedShape);
  }
  plist_t entities = plist_dict_get_item(root.get(), "system-entities");
  if (!entities || plist_get_node_type(entities) != PLIST_ARRAY) {
    return vivo_core::unexpected(MountReportProblem::unexpectedShape);
  }
  std::vector<std::string> mountPoints;
  const std::uint32_t count = plist_array_get_size(entities);
  for (std::uint32_t i = 0; i < count; ++i) {
    plist_t entity = plist_array_get_item(entities, i);
    if (!entity || plist_get_node_type(entity) != PLIST_DICT) {
      return vivo_core::unexpected(MountReportProblem::unexpectedShape);
    }
    if (auto point = stringValue(plist_dict_get_item(entity, "mount-point"))) {
      mountPoints.push_back(std::move(*point));
    }
  }
  return mountPoints;
}

}  // namespace orvane::vivo_updater
