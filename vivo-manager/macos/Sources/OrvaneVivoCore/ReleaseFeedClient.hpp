// The client side of the maker's release feed: manifest locations, fetching a manifest, the
// newer-release test, the choice of a disk image and verified downloads.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneVivoCore/HttpTransfer.hpp"
#include "OrvaneVivoCore/ReleaseUpdate.hpp"

namespace orvane::vivo_core {

struct ReleaseFeedOptions {
  // A file of certificate authorities to trust instead of the system's (tests use their own).
  std::string certificateAuthorityFile;
  // A transfer fails once nothing has arrived for this long.
  std::chrono::milliseconds idleTimeout = http::IDLE_TIMEOUT;
};

// Requests follow redirects to https locations only; a redirect elsewhere fails the transfer.
// A transfer fails once nothing has arrived for the idle time-out (60 seconds).
//
// `fetchManifest` and `downloadAndVerify` return at once: each runs its transfer on a thread of
// its own, and its future becomes ready when the transfer and its checks have ended. Calls do
// not wait for one another, and dropping a future does not wait for its transfer either.
class ReleaseFeedClient {
 public:
  template <class T>
  using Pending = std::future<Result<T, FeedFailure>>;

  ReleaseFeedClient() = default;
  explicit ReleaseFeedClient(ReleaseFeedOptions options) : options_(std::move(options)) {}

  static const std::string& macOSManifestURL();
  static const std::string& vivoServerManifestURL();

  // GETs the manifest with its query replaced by checkedAt=<Unix seconds> and decodes it.
  Pending<ReleaseManifest> fetchManifest(std::string from) const;

  // Downloads the artifact into `into`/<name>, checks its size and SHA-256 digest and gives the
  // file's path. A file that fails a check is removed.
  Pending<std::string> downloadAndVerify(ReleaseArtifact artifact, std::string into) const;

  static bool isNewer(const ReleaseManifest& manifest, std::string_view than,
                      std::optional<std::int64_t> currentBuildNumber);

  // The first artifact whose name ends, ignoring case, with "macOS-" + architecture + ".dmg".
  static std::optional<ReleaseArtifact> macOSArtifact(const ReleaseManifest& in,
                                                      std::string_view architecture);

 private:
  ReleaseFeedOptions options_;
};

}  // namespace orvane::vivo_core
