// Reading request models from JSON text: the strict parse, and a reader that
// takes the members of an object (by key) or of an array (by position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "vivo/models/request_models.hpp"

namespace orvane::vivo::detail {

// Parses the body of a model with the given members; not well-formed JSON
// is a syntax error, a member given twice a shape error. Other members are
// skipped unread. Without members, a name given twice anywhere is refused.
Result<Json, BodyError> parse_body(std::string_view text);
Result<Json, BodyError> parse_body(std::string_view text,
                                   std::span<const std::string_view> members);

// Reads the members of one model in declaration order. The first failure is
// kept and later reads do nothing.
class ModelReader {
 public:
  // `value` must outlive the reader; `struct_name` is e.g. "struct DevicePatch".
  ModelReader(const Json& value, std::string_view struct_name, std::size_t member_count);

  void text(std::string_view key, std::string& out);
  void text(std::string_view key, std::optional<std::string>& out);
  // A password or setup code: a value of the wrong type is named by its
  // kind alone, so that the refusal never repeats it.
  void secret(std::string_view key, std::string& out);
  void secret(std::string_view key, std::optional<std::string>& out);
  void boolean(std::string_view key, std::optional<bool>& out);
  void u8(std::string_view key, std::optional<std::uint8_t>& out);
  void u16(std::string_view key, std::optional<std::uint16_t>& out);
  void sides(std::string_view key, std::optional<model::Sides>& out);
  void text_map(std::string_view key, std::optional<std::map<std::string, std::string>>& out);

  // The decoded model, or the first failure.
  template <class T>
  Result<T, BodyError> finish(T model) const {
    if (error_) return BodyError{BodyError::Kind::shape, *error_};
    return model;
  }

 private:
  // The member's value, none when it is missing or null. Records
  // "missing field" when required and missing, and the null type error when
  // required and null.
  const Json* member(std::string_view key, bool required, std::string_view expected);
  void fail(std::string message);
  template <class Out>
  void read_text(std::string_view key, Out& out, bool required, bool secret);
  std::optional<std::uint64_t> unsigned_value(const Json& v, std::uint64_t max,
                                              std::string_view type_name);

  const Json& value_;
  bool array_ = false;
  std::size_t index_ = 0;
  std::optional<std::string> error_;
};

// serde-style description of an unexpected JSON value: "integer `5`",
// "string \"x\"", "null", "map", …
std::string describe_unexpected(const Json& value);
// The same without the value itself: "integer", "string", "null", "map", …
std::string describe_unexpected_kind(const Json& value);

}  // namespace orvane::vivo::detail
