/*
 * Fetches release manifests and downloads artifacts, each on a detached thread whose result
 * arrives through a future. The public methods copy their inputs into the thread and hand over to
 * fetchManifestNow or downloadAndVerifyNow, which do the blocking work. A download goes to a
 * temporary file first, is moved to its destination, and is then checked for size and digest
 * there. The static helpers choose a release and an artifact without touching the network.
 */
#include "OrvaneVivoCore/ReleaseFeedClient.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "OrvaneVivoCore/FileMoves.hpp"
#include "OrvaneVivoCore/FilePaths.hpp"
#include "OrvaneVivoCore/HttpTransfer.hpp"
#include "OrvaneVivoCore/Sha256.hpp"
#include "OrvaneVivoCore/TextRules.hpp"

#ifndef ORVANE_RELEASE_HOST
#error "ORVANE_RELEASE_HOST must be set by the build"
#endif

namespace orvane::vivo_core {
namespace {

namespace fs = std::filesystem;

// A temporary download file, removed when the download does not hand it on.
class TemporaryFile {
 public:
  TemporaryFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = appendPath(tmp && *tmp ? tmp : "/tmp", "orvane-download-XXXXXX");
    // mkstemp writes the chosen name over the X's, so path_ is taken from the pattern afterwards.
    // If fdopen fails, path_ stays set and the destructor still removes the file; callers test
    // file() to notice either failure.
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      path_ = pattern;
      file_ = fdopen(fd, "wb");
      if (!file_) close(fd);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    closeFile();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  std::FILE* file() const { return file_; }
  const std::string& path() const { return path_; }
  // fclose flushes what is still buffered, so a full disk may show only here. The stream is gone
  // even when fclose fails, hence the null; a second call does nothing and returns true.
  bool closeFile() {
    if (!file_) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }
  // Called once the file has moved; an empty path keeps the destructor from unlinking.
  void release() { path_.clear(); }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// The name is joined to a folder: a slash or ".." could lead out of it, and a NUL would cut the
// path short in C calls.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Runs `work` on a thread of its own; the future receives its result. A thread that cannot be
// started is a failure of the call.
template <class T, class Work>
ReleaseFeedClient::Pending<T> startTransfer(Work work) {
  // Shared because both the thread and the catch branch below may have to fulfil the promise.
  auto promise = std::make_shared<std::promise<Result<T, FeedFailure>>>();
  auto pending = promise->get_future();
  try {
    std::thread([promise, work = std::move(work)]() mutable {
      try {
        promise->set_value(work());
      } catch (...) {
        // An exception leaving the thread would end the process; stored here, it is thrown again
        // from the caller's get().
        promise->set_exception(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The thread never began, so the promise is still unset and can take the failure.
    promise->set_value(unexpected(PlatformError{e.what()}));
  }
  return pending;
}

Result<ReleaseManifest, FeedFailure> fetchManifestNow(const ReleaseFeedOptions& options,
                                                      const std::string& from) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The changing query and the header both steer caches away from answering with an older
  // manifest.
  http::Request request{http::withQuery(from, "checkedAt=" + std::to_string(now)),
                        {"Cache-Control: no-cache"},
                        options.certificateAuthorityFile,
                        options.idleTimeout};
  std::string body;
  VIVO_TRY(const http::Response response, http::get(request, body, MANIFEST_BODY_LIMIT));
  // Status 0 stands for a location that is not HTTP, which has no status of its own.
  if (!response.isHttp) return unexpected(ReleaseUpdateError::downloadFailed(0));
  if (response.status != 200) {
    return unexpected(ReleaseUpdateError::downloadFailed(response.status));
  }
  // get() stops one byte past MANIFEST_BODY_LIMIT, so an overlong body arrives cut off but still
  // over the limit, and decode refuses it for its size.
  return ReleaseManifest::decode(body);
}

Result<std::string, FeedFailure> downloadAndVerifyNow(const ReleaseFeedOptions& options,
                                                      const ReleaseArtifact& artifact,
                                                      const std::string& into) {
  TemporaryFile temporary;
  if (!temporary.file()) return unexpected(PlatformError::fromErrno(errno, "temporary file"));
  http::Request request{artifact.url, {}, options.certificateAuthorityFile, options.idleTimeout};
  VIVO_TRY(const http::Response response, http::get(request, temporary.file()));
  // Must come before the move, so that the bytes are on file and a late write error is caught.
  if (!temporary.closeFile()) return unexpected(PlatformError::fromErrno(errno, temporary.path()));
  if (!response.isHttp) return unexpected(ReleaseUpdateError::downloadFailed(0));
  if (response.status != 200) {
    return unexpected(ReleaseUpdateError::downloadFailed(response.status));
  }

  std::error_code ec;
  fs::create_directories(into, ec);
  if (ec) return unexpected(PlatformError{into + ": " + ec.message()});
  // Checked before the name becomes part of a path, since whatever is at that path is removed
  // next.
  if (!isPlainFileName(artifact.name)) return unexpected(ReleaseUpdateError::invalidManifest());
  const std::string destination = appendPath(into, artifact.name);
  struct stat existing {};
  // lstat also finds a dangling symbolic link, which stat would report as absent; remove_all then
  // deletes the link, not its target.
  if (lstat(destination.c_str(), &existing) == 0) {
    fs::remove_all(destination, ec);
    if (ec) return unexpected(PlatformError{destination + ": " + ec.message()});
  }
  VIVO_CHECK(moveItem(temporary.path(), destination));
  temporary.release();

  struct stat attributes {};
  if (stat(destination.c_str(), &attributes) != 0) {
    return unexpected(PlatformError::fromErrno(errno, destination));
  }
  // The size is compared first because it is cheap, while the digest needs the whole file read.
  if (static_cast<std::int64_t>(attributes.st_size) != artifact.size) {
    fs::remove(destination, ec);
    return unexpected(ReleaseUpdateError::sizeMismatch());
  }
  VIVO_TRY(const std::string digest, sha256HexOfFile(destination));
  // A manifest may write its digest in either case, but the comparison below is exact, so the
  // expected one is brought to lower case.
  std::string expected = artifact.sha256;
  for (char& c : expected) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (digest != expected) {
    fs::remove(destination, ec);
    return unexpected(ReleaseUpdateError::checksumMismatch());
  }
  return destination;
}

}  // namespace

const std::string& ReleaseFeedClient::macOSManifestURL() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::string url =
      std::string("https://") + ORVANE_RELEASE_HOST + "/orvane/releases/macos/latest/manifest.json";
  return url;
}

const std::string& ReleaseFeedClient::vivoServerManifestURL() {
  static const std::string url = std::string("https://") + ORVANE_RELEASE_HOST +
                                 "/orvane/releases/vivo-server/latest/manifest.json";
  return url;
}

ReleaseFeedClient::Pending<ReleaseManifest> ReleaseFeedClient::fetchManifest(
    std::string from) const {
  // Options are copied into the thread, so the client may be destroyed while the transfer runs.
  return startTransfer<ReleaseManifest>(
      [options = options_, from = std::move(from)] { return fetchManifestNow(options, from); });
}

ReleaseFeedClient::Pending<std::string> ReleaseFeedClient::downloadAndVerify(
    ReleaseArtifact artifact, std::string into) const {
  return startTransfer<std::string>(
      [options = options_, artifact = std::move(artifact), into = std::move(into)] {
        return downloadAndVerifyNow(options, artifact, into);
      });
}

// Differing versions decide alone. For equal ones both build numbers must be present: 2.0.0 build
// 7 is newer than 2.0.0 build 5, but not than 2.0.0 without a build. A version that does not parse
// is never newer.
bool ReleaseFeedClient::isNewer(const ReleaseManifest& manifest, std::string_view than,
                                std::optional<std::int64_t> currentBuildNumber) {
  const auto offered = SemanticVersion::parse(manifest.version);
  const auto current = SemanticVersion::parse(than);
  if (!offered || !current) return false;
  if (*offered != *current) return *offered > *current;
  return manifest.buildNumber && currentBuildNumber && *manifest.buildNumber > *currentBuildNumber;
}

std::optional<ReleaseArtifact> ReleaseFeedClient::macOSArtifact(const ReleaseManifest& in,
                                                                std::string_view architecture) {
  const std::string suffix = lowercased("macOS-" + std::string(architecture) + ".dmg");
  for (const auto& artifact : in.artifacts) {
    const std::string name = lowercased(artifact.name);
    // The length test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix.
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return artifact;
    }
  }
  return std::nullopt;
}

}  // namespace orvane::vivo_core
