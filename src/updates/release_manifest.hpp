// The release manifest: the JSON document in which the release service
// announces the newest edge-server version and its packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/time.hpp"

namespace orvane::updates {

// Texts of a manifest that cannot be used, in the order they are checked.
inline constexpr std::string_view MANIFEST_FORMAT_INVALID = "发布清单格式无效";
inline constexpr std::string_view MANIFEST_COMPONENT_MISMATCH = "发布清单组件不匹配";
inline constexpr std::string_view MANIFEST_WITHOUT_ARTIFACTS = "发布清单没有安装包";
inline constexpr std::string_view MANIFEST_ARTIFACT_INVALID = "发布清单包含无效安装包";

// The product line of this server's feed.
inline constexpr std::string_view SERVER_COMPONENT = "vivo-server";

// A manifest is a few hundred bytes; a longer text is refused unread.
inline constexpr std::size_t MANIFEST_SIZE_LIMIT = 1024 * 1024;

struct ReleaseArtifact {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  std::string url;

  friend bool operator==(const ReleaseArtifact&, const ReleaseArtifact&) = default;
};

struct ReleaseManifest {
  std::uint32_t schema_version = 0;
  std::string component;
  std::string version;
  Timestamp released_at;
  std::vector<ReleaseArtifact> artifacts;

  friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

// Reads one JSON object, optionally surrounded by white space. Keys are
// case-sensitive and appear at most once; unknown keys are ignored; every
// listed key but `buildNumber` (ignored) is required with its type
// (`schemaVersion` an unsigned 32-bit integer, `size` an unsigned 64-bit
// integer, `releasedAt` an RFC 3339 date-time). Then the manifest must be of
// schema 1 and this server's component, its version "X.Y.Z", with at least
// one artifact, each with a name, a size above 0, 64 hexadecimal digits of
// SHA-256 and an "https://" URL. The error's message is the first broken
// rule's text (MANIFEST_*, or VERSION_FORMAT_INVALID).
Result<ReleaseManifest> read_release_manifest(std::string_view text);

}  // namespace orvane::updates
