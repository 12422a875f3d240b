/*
 * Reads property lists with libplist and copies the wanted values into plain C++ types, so no
 * library node outlives a call. For a bundle, the bytes come from a guarded file read and are then
 * parsed; for a mount report, the caller supplies the text. Both paths share the same parser and
 * text reader. Missing or wrongly typed bundle fields become empty values for the caller to judge,
 * whereas a mount report of the wrong shape is refused as a whole.
 */
#include "OrvaneVivoUpdater/PropertyLists.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace orvane::vivo_updater {
namespace {

// Frees a whole tree through its root. Nodes fetched from a dictionary or array belong to that
// tree and must not be freed separately or used after the root is gone.
struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

Plist parse(std::string_view data) {
  // The library takes a 32-bit length, so a larger input would be cut by the cast below. Null is
  // the answer for these inputs as well as for data that does not parse.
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
  // The library hands out its own allocated copy of the text, which the caller has to free.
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
      // The bound lies below 2^63, about 9.22e18, so the cast cannot overflow; infinities and NaN
      // are ruled out first.
      if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e18) {
        return std::to_string(static_cast<std::int64_t>(value));
      }
      return {};
    }
    default:
      return {};
  }
}

// Owns one descriptor and closes it on every return path of readInfoPlist. Copying is deleted
// because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The bytes of <app>/Contents/Info.plist when it is a regular file within the size limit. The
// bundle folder is taken as given; inside it no symbolic link is followed. O_NONBLOCK keeps the
// open of a FIFO from waiting for a writer; fstat then refuses everything but a regular file.
std::optional<std::string> readInfoPlist(const std::string& app) {
  const Fd bundle(::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!bundle.ok()) return std::nullopt;
  // Opened relative to the folder already held, so renaming or replacing the bundle path in
  // between cannot lead this step to another bundle.
  const Fd contents(
      ::openat(bundle.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!contents.ok()) return std::nullopt;
  const Fd file(
      ::openat(contents.get(), "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.ok()) return std::nullopt;
  struct stat attributes {};
  // The attributes come from the open descriptor, not from the path, so they describe the very
  // file that is read below.
  if (::fstat(file.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode) ||
      static_cast<std::uint64_t>(attributes.st_size) > INFO_PLIST_SIZE_LIMIT) {
    return std::nullopt;
  }
  // One byte more than the file's size shows a file that grows while it is read: refused.
  const auto size = static_cast<std::size_t>(attributes.st_size);
  // For a file of 300 bytes the buffer holds 301: reading 301 bytes shows growth and is refused
  // below, while a file that shrank to 200 is cut to those 200.
  std::string data(size + 1, '\0');
  std::size_t length = 0;
  while (length < data.size()) {
    const ssize_t n = ::read(file.get(), data.data() + length, data.size() - length);
    if (n == 0) break;
    // A signal can interrupt a read before any data arrives; that read is repeated, while other
    // errors give up.
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    length += static_cast<std::size_t>(n);
  }
  if (length > size) return std::nullopt;
  data.resize(length);
  return data;
}

}  // namespace

std::optional<BundleInfo> readBundleInfo(const std::string& app) {
  const auto data = readInfoPlist(app);
  if (!data) return std::nullopt;
  Plist root = parse(*data);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  BundleInfo info;
  info.identifier = stringValue(plist_dict_get_item(root.get(), "CFBundleIdentifier"));
  info.shortVersion = stringValue(plist_dict_get_item(root.get(), "CFBundleShortVersionString"));
  info.buildText = versionText(plist_dict_get_item(root.get(), "CFBundleVersion"));
  return info;
}

// An empty list is a success here: the report had the right shape but named no mount point, and
// attach decides what that means.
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
    // An entity without a mount point is normal, since hdiutil also lists partitions that it does
    // not mount.
    if (auto point = stringValue(plist_dict_get_item(entity, "mount-point"))) {
      mountPoints.push_back(std::move(*point));
    }
  }
  return mountPoints;
}

}  // namespace orvane::vivo_updater
