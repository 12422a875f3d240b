// JSON reading with strict rules, and small writing helpers.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace orvane {

using Json = nlohmann::json;

// The UTF-8 byte-order mark, which the plain parser skips at the start.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The deepest nesting of arrays and objects that the strict reader takes: a
// deeper text is refused as soon as its first level too many opens, so its
// cost stays in proportion to what was read before.
inline constexpr std::size_t JSON_DEPTH_LIMIT = 64;

// Parses one JSON value. Unlike the plain parser, a member that appears twice
// in one object is an error ("duplicate field `name`"), only white space may
// precede or follow the value (a leading byte-order mark is refused), and
// nesting deeper than JSON_DEPTH_LIMIT is malformed. The error's message
// never quotes the text: a secret in a malformed text does not come back in
// it.
Result<Json> parse_json_strict(std::string_view text);

// The members that a model declares, for reading a text of that model: in
// the model's object a declared member given twice is an error, and any other
// member is skipped unread (its value is neither kept nor checked, a repeated
// name inside it included). Declared members' values are read whole, as
// parse_json_strict reads them.
struct JsonModel {
  std::span<const std::string_view> members;
  // The model's objects are the elements of a top-level array (a list of
  // records), not the top-level value itself.
  bool list = false;
};

Result<Json> parse_json_strict(std::string_view text, const JsonModel& model);

// Why the strict reader refused a text: not well-formed JSON (nesting too
// deep included), or well-formed with a member given twice.
struct JsonReadError {
  bool malformed = true;
  std::string message;
};

// parse_json_strict that tells the two kinds of refusal apart.
Result<Json, JsonReadError> read_json_strict(std::string_view text,
                                             const JsonModel* model = nullptr);

// Follows the nesting of a JSON text given piece by piece, as it arrives, so
// that a reader can stop taking a text as soon as it goes deeper than
// JSON_DEPTH_LIMIT instead of holding all of it first. Brackets inside strings
// do not count; in a malformed text the count is only a guess, which the
// strict reader then settles.
class JsonDepthWatch {
 public:
  // Takes the next piece; true once the text has gone too deep (the piece
  // that did it included). `offset` is then where: the opening bracket's
  // place in the whole text.
  bool too_deep_after(std::string_view piece);
  std::size_t offset() const { return offset_; }

 private:
  std::size_t depth_ = 0;
  std::size_t offset_ = 0;  // of the next byte, then of the bracket too many
  bool in_string_ = false;
  bool escaped_ = false;  // the byte before was a backslash inside a string
  bool too_deep_ = false;
};

// Appends `text` as a JSON string literal: escapes `"`, `\` and control
// characters, keeps other characters (and "/") as they are.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Compact text of a generic value (members in ascending key order).
std::string dump_json(const Json& value);

}  // namespace orvane
