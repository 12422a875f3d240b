// The client side of the maker's release feed: manifest locations, fetching a manifest, the
// newer-release test, the choice of a disk image and verified downloads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneVivoCore/ReleaseUpdate.hpp"

namespace orvane::vivo_core {

struct ReleaseFeedOptions {
  // A file of certificate authorities to trust instead of the system's (tests use their own).
  std::string certificateAuthorityFile;
  // A transfer fails once nothing has arrived for this long.
  std::chrono::milliseconds idleTimeout{60000};
};

// Requests follow redirects to https locations only; a redirect elsewhere fails the transfer.
// Both requests block the calling thread until the transfer ends; a transfer that moves no byte
// for 60 seconds fails.
class ReleaseFeedClient {
 public:
  ReleaseFeedClient() = default;
  explicit ReleaseFeedClient(ReleaseFeedOptions options) : options_(std::move(options)) {}

  static const std::string& macOSManifestURL();
  static const std::string& vivoServerManifestURL();

  // GETs the manifest with its query replaced by checkedAt=<Unix seconds> and decodes it.
  Result<ReleaseManifest, FeedFailure> fetchManifest(const std::string& from) const;

  // Downloads the artifact into `into`/<name>, checks its size and SHA-256 digest and returns
  // the file's path. A file that fails a check is removed.
  Result<std::string, FeedFailure> downloadAndVerify(const ReleaseArtifact& artifact,
                                                     const std::string& into) const;

  static bool isNewer(const ReleaseManifest& manifest, std::string_view than,
                      std::optional<std::int64_t> currentBuildNumber);

  // The first artifact whose name ends, ignoring case, with "macOS-" + architecture + ".dmg".
  static std::optional<ReleaseArtifact> macOSArtifact(const ReleaseManifest& in,
                                                      std::string_view architecture);

 private:
  ReleaseFeedOptions options_;
};

}  // namespace orvane::vivo_core
