// Reading the property lists the updater meets: an app bundle's Info.plist and the mount
// report of "hdiutil attach -plist". XML and binary property lists are both read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneVivoCore/Result.hpp"

namespace orvane::vivo_updater {

struct BundleInfo {
  std::optional<std::string> identifier;    // CFBundleIdentifier, when it is text
  std::optional<std::string> shortVersion;  // CFBundleShortVersionString, when it is text
  // CFBundleVersion as text: a text unchanged, an integer in decimal, anything else "".
  std::string buildText;
};

// The largest Info.plist that is read; a real one holds a few kilobytes.
inline constexpr std::size_t INFO_PLIST_SIZE_LIMIT = std::size_t{1} << 20;

// The Info.plist of the bundle at `app` (Contents/Info.plist); none when the bundle cannot be
// opened: no folder, a "Contents" or "Info.plist" that is a symbolic link, an Info.plist that is
// no regular file or is larger than INFO_PLIST_SIZE_LIMIT, no readable property list, or a top
// level that is not a dictionary. Nothing but a regular file is ever opened for reading, so a
// device or a FIFO planted in a bundle can neither exhaust memory nor block the updater.
std::optional<BundleInfo> readBundleInfo(const std::string& app);

enum class MountReportProblem {
  unreadable,      // not a property list
  unexpectedShape  // not a dictionary whose "system-entities" is an array of dictionaries
};

// The "mount-point" texts of the report's entities, in order; entities without one are skipped.
vivo_core::Result<std::vector<std::string>, MountReportProblem> readMountPoints(
    std::string_view report);

}  // namespace orvane::vivo_updater
