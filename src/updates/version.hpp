// Release versions "X.Y.Z" and how they compare with the server's own.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace orvane::updates {

// The version of this server, as `--version` and the health answer report it.
inline constexpr std::string_view SERVER_VERSION = ORVANE_SERVER_VERSION;

inline constexpr std::string_view VERSION_FORMAT_INVALID = "版本号必须使用 X.Y.Z 格式";

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  friend auto operator<=>(const Version&, const Version&) = default;
};

// Three decimal numbers joined by ".", each fitting 64 bits, without a
// leading zero; a piece of two or more characters may begin with "+", which
// is skipped. Any other text fails with VERSION_FORMAT_INVALID.
Result<Version> parse_version(std::string_view text);

// Whether `version` is newer than SERVER_VERSION; the parse error otherwise.
Result<bool> update_available(std::string_view version);

}  // namespace orvane::updates
