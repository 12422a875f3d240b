// JSON readers of the manager module: one value, no trailing text, and typed member access that
// refuses a missing member, a null or a value of another type. The manifest's reader also refuses
// a member repeated within one object; the default reader keeps the last value, as the installer
// script's lines are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "OrvaneVivoCore/Result.hpp"

namespace orvane::vivo_core::json {

using Json = nlohmann::json;

// Why a body could not be read; the text is the reader's own.
struct ReadError {
  std::string description;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using Read = Result<T, ReadError>;

// Parses `text` as one JSON value; a repeated member keeps its last value. Linear in the text.
Read<Json> parse(std::string_view text);

// Parses `text` as one JSON value; a member repeated within one object is refused. Linear in the
// text.
Read<Json> parseStrict(std::string_view text);

// Member access on an object; every failure names the member.
Read<const Json*> object(const Json& value, std::string_view what);
Read<bool> requireBool(const Json& object, const char* key);
Read<std::string> requireString(const Json& object, const char* key);
Read<std::int64_t> requireInt64(const Json& object, const char* key);
Read<const Json*> requireArray(const Json& object, const char* key);
// Absent or null gives none; any other non-integer is an error.
Read<std::optional<std::int64_t>> optionalInt64(const Json& object, const char* key);

}  // namespace orvane::vivo_core::json
