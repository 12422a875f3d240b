// UUIDs: random version 4 ids and a lenient reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Lower-case hyphenated form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A new random (version 4) UUID from the system's random source.
Uuid new_uuid_v4();

// Reads hyphenated, 32 plain hex digits, "{…}"-braced and "urn:uuid:"-prefixed
// forms, in either letter case. Gives nothing for any other text.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace orvane
