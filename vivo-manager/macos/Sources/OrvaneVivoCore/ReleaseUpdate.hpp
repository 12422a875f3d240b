// Release versions, the release manifest of the maker's feed and the choice of a release.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneVivoCore/PlatformError.hpp"
#include "OrvaneVivoCore/Result.hpp"
#include "OrvaneVivoCore/StrictJson.hpp"

namespace orvane::vivo_core {

// The largest manifest body that is read. A manifest lists a handful of artifacts in a few
// kilobytes; a larger body is refused before it is parsed, and a download stops receiving it.
inline constexpr std::size_t MANIFEST_BODY_LIMIT = std::size_t{1} << 20;

// "X.Y.Z": three decimal numbers without sign or leading zero, each within the signed 64-bit
// range. Ordered by major, then minor, then patch.
struct SemanticVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  // The version that `text` holds, or none when it is not in the accepted form.
  static std::optional<SemanticVersion> parse(std::string_view text);

  auto operator<=>(const SemanticVersion&) const = default;
};

class ReleaseUpdateError {
 public:
  enum class Kind {
    wrongComponent,
    downloadFailed,
    invalidManifest,
    noMatchingArtifact,
    sizeMismatch,
    checksumMismatch
  };

  static ReleaseUpdateError wrongComponent(std::string component);
  static ReleaseUpdateError downloadFailed(long status);
  static ReleaseUpdateError invalidManifest() { return ReleaseUpdateError(Kind::invalidManifest); }
  static ReleaseUpdateError noMatchingArtifact() {
    return ReleaseUpdateError(Kind::noMatchingArtifact);
  }
  static ReleaseUpdateError sizeMismatch() { return ReleaseUpdateError(Kind::sizeMismatch); }
  static ReleaseUpdateError checksumMismatch() {
    return ReleaseUpdateError(Kind::checksumMismatch);
  }

  Kind kind() const { return kind_; }
  const std::string& component() const { return component_; }
  long status() const { return status_; }
  std::string errorDescription() const;

  bool operator==(const ReleaseUpdateError&) const = default;

 private:
  explicit ReleaseUpdateError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string component_;
  long status_ = 0;
};

// A failure of the release feed: the feed's own error, a manifest that could not be read, or an
// error of the system (URL loading, files) passed on unchanged.
class FeedFailure {
 public:
  FeedFailure(ReleaseUpdateError e) : v_(std::move(e)) {}  // NOLINT
  FeedFailure(json::ReadError e) : v_(std::move(e)) {}     // NOLINT
  FeedFailure(PlatformError e) : v_(std::move(e)) {}       // NOLINT

  const ReleaseUpdateError* releaseError() const { return std::get_if<ReleaseUpdateError>(&v_); }
  const json::ReadError* readError() const { return std::get_if<json::ReadError>(&v_); }
  const PlatformError* platformError() const { return std::get_if<PlatformError>(&v_); }
  std::string description() const;

 private:
  std::variant<ReleaseUpdateError, json::ReadError, PlatformError> v_;
};

struct ReleaseArtifact {
  std::string name;
  std::int64_t size = 0;
  std::string sha256;
  std::string url;

  bool operator==(const ReleaseArtifact& other) const;
};

struct ReleaseManifest {
  std::int64_t schemaVersion = 0;
  std::string component;
  std::string version;
  std::optional<std::int64_t> buildNumber;
  std::chrono::sys_seconds releasedAt{};
  std::vector<ReleaseArtifact> artifacts;

  // Reads and checks a manifest body. A body that cannot be read (larger than
  // MANIFEST_BODY_LIMIT, syntax, a missing, repeated or mistyped member, a bad date or URL) fails
  // with the reader's error; a readable manifest that breaks a rule fails with `invalidManifest`.
  static Result<ReleaseManifest, FeedFailure> decode(std::string_view body);

  // The manifest as JSON under the same keys; `buildNumber` is left out when absent.
  nlohmann::json toJson() const;

  bool operator==(const ReleaseManifest& other) const;
};

// A release together with the artifact chosen for this Mac.
struct AvailableRelease {
  ReleaseManifest manifest;
  std::optional<ReleaseArtifact> artifact;

  // "1.4.0", or "1.4.0 (27)" with a build number.
  std::string versionLabel() const;

  bool operator==(const AvailableRelease&) const = default;
};

}  // namespace orvane::vivo_core
