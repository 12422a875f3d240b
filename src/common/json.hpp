// JSON reading with strict rules, and small writing helpers.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace orvane {

using Json = nlohmann::json;

// The UTF-8 byte-order mark, which the plain parser skips at the start.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Parses one JSON value. Unlike the plain parser, a member that appears twice
// in one object is an error ("duplicate field `name`"), and only white space
// may precede or follow the value (a leading byte-order mark is refused).
Result<Json> parse_json_strict(std::string_view text);

// Appends `text` as a JSON string literal: escapes `"`, `\` and control
// characters, keeps other characters (and "/") as they are.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Compact text of a generic value (members in ascending key order).
std::string dump_json(const Json& value);

}  // namespace orvane
