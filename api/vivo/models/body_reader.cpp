/*
 * Turns JSON text into model fields in two steps: `parse_body` yields a JSON value or a classified
 * error, then a `ModelReader` copies members out of that value into the caller's variables. The
 * typed reads fetch their value through `member`, which handles missing and null members, so each
 * read only has to check the type. Failures gather in `error_`, which turns later reads into
 * no-ops; the outputs are therefore meaningful only once `finish` has returned the model.
 */
#include "vivo/models/body_reader.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "vivo/models/debug_text.hpp"

namespace orvane::vivo::detail {

namespace {

Result<Json, BodyError> body_or_error(Result<Json, JsonReadError> parsed) {
  if (parsed) return std::move(parsed).value();
  // The strict reader also refuses members given twice, which the plain
  // reader accepts: such a body is well-formed but not of the model's shape.
  JsonReadError& e = parsed.error();
  return BodyError{e.malformed ? BodyError::Kind::syntax : BodyError::Kind::shape,
                   std::move(e.message)};
}

}  // namespace

Result<Json, BodyError> parse_body(std::string_view text) {
  return body_or_error(read_json_strict(text));
}

Result<Json, BodyError> parse_body(std::string_view text,
                                   std::span<const std::string_view> members) {
  const JsonModel model{members};
  return body_or_error(read_json_strict(text, &model));
}

std::string describe_unexpected_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: {
      std::string number = fmt::format("{}", value.get<double>());
      // A whole number formats without a fraction, so 5.0 gives "5" and would read like an
      // integer; it becomes "5.0". Text such as "1.5", "1e+20" or "nan" already holds one of the
      // searched characters and stays as it is.
      if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case Json::value_t::string:
      return "string " + debug_string(value.get_ref<const std::string&>());
    default:
      return describe_unexpected_kind(value);
  }
}

// Checks the outer shape once, so that `member` can index or search without checking again. An
// array must have exactly `member_count` elements: two elements for a model of three give "invalid
// length 2, expected struct DevicePatch with 3 elements". An object is not measured, since its
// absent members are judged one by one as they are read.
ModelReader::ModelReader(const Json& value, std::string_view struct_name, std::size_t member_count)
    : value_(value), array_(value.is_array()) {
  if (array_) {
    if (value.size() != member_count) {
      fail(fmt::format("invalid length {}, expected {} with {} element{}", value.size(),
                       struct_name, member_count, member_count == 1 ? "" : "s"));
    }
  } else if (!value.is_object()) {
    fail(fmt::format("invalid type: {}, expected {}", describe_unexpected(value), struct_name));
  }
}

void ModelReader::fail(std::string message) {
  // Keeps the earliest message, so a wrong outer shape or the first bad member is what the client
  // gets to see.
  if (!error_) error_ = std::move(message);
}

const Json* ModelReader::member(std::string_view key, bool required, std::string_view expected) {
  // This return also guards the lookups below: after a wrong array length or a value that is
  // neither array nor object, indexing or searching `value_` would not be valid.
  if (error_) return nullptr;
  const Json* found = nullptr;
  if (array_) {
    // Position alone picks the element and `key` is ignored, so reads must follow the declaration
    // order and number no more than `member_count`. The index moves on for null elements too,
    // which keeps later members aligned.
    found = &value_[index_++];
  } else if (auto it = value_.find(key); it != value_.end()) {
    found = &*it;
  }
  if (found == nullptr) {
    if (required) fail(fmt::format("missing field `{}`", key));
    return nullptr;
  }
  // An optional member given as null ends like a missing one: no error, and the caller's variable
  // keeps its value. The two cases can't be told apart afterwards.
  if (found->is_null()) {
    if (required) fail(fmt::format("invalid type: null, expected {}", expected));
    return nullptr;
  }
  return found;
}

// One body serves both plain and optional strings, as either can be assigned from a `std::string`.
// Defining the template here is enough because its only callers are the four wrappers below.
template <class Out>
void ModelReader::read_text(std::string_view key, Out& out, bool required, bool secret) {
  if (const Json* v = member(key, required, "a string")) {
    if (v->is_string()) {
      out = v->get<std::string>();
    } else {
      fail(fmt::format("invalid type: {}, expected a string",
                       secret ? describe_unexpected_kind(*v) : describe_unexpected(*v)));
    }
  }
}

void ModelReader::text(std::string_view key, std::string& out) { read_text(key, out, true, false); }

void ModelReader::text(std::string_view key, std::optional<std::string>& out) {
  read_text(key, out, false, false);
}

void ModelReader::secret(std::string_view key, std::string& out) {
  read_text(key, out, true, true);
}

void ModelReader::secret(std::string_view key, std::optional<std::string>& out) {
  read_text(key, out, false, true);
}

void ModelReader::boolean(std::string_view key, std::optional<bool>& out) {
  if (const Json* v = member(key, false, "a boolean")) {
    if (v->is_boolean()) {
      out = v->get<bool>();
    } else {
      fail(fmt::format("invalid type: {}, expected a boolean", describe_unexpected(*v)));
    }
  }
}

// Tells a number out of range from a value of another type. With a `max` of 255, 300 and -5 give
// "invalid value: integer `300`" and "invalid value: integer `-5`", while 1.5 gives "invalid type:
// floating point `1.5`". After a failure the result is empty, so the caller leaves its output
// alone.
std::optional<std::uint64_t> ModelReader::unsigned_value(const Json& v, std::uint64_t max,
                                                         std::string_view type_name) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  // "-0" is read as a signed zero.
  if (v.is_number_integer() && v.get<std::int64_t>() == 0) return 0;
  // `is_number_integer` holds for unsigned numbers as well, so one that exceeds `max` lands here
  // and not in the type error.
  if (v.is_number_integer()) {
    fail(fmt::format("invalid value: {}, expected {}", describe_unexpected(v), type_name));
  } else {
    fail(fmt::format("invalid type: {}, expected {}", describe_unexpected(v), type_name));
  }
  return std::nullopt;
}

void ModelReader::u8(std::string_view key, std::optional<std::uint8_t>& out) {
  if (const Json* v = member(key, false, "u8")) {
    if (auto n = unsigned_value(*v, std::numeric_limits<std::uint8_t>::max(), "u8")) {
      // The narrowing loses nothing, since `unsigned_value` has already held the number to the
      // limit of this type.
      out = static_cast<std::uint8_t>(*n);
    }
  }
}

void ModelReader::u16(std::string_view key, std::optional<std::uint16_t>& out) {
  if (const Json* v = member(key, false, "u16")) {
    if (auto n = unsigned_value(*v, std::numeric_limits<std::uint16_t>::max(), "u16")) {
      out = static_cast<std::uint16_t>(*n);
    }
  }
}

void ModelReader::sides(std::string_view key, std::optional<model::Sides>& out) {
  const Json* v = member(key, false, "variant identifier");
  if (v == nullptr) return;
  if (!v->is_string()) {
    fail(fmt::format("invalid type: {}, expected variant identifier", describe_unexpected(*v)));
    return;
  }
  const auto& text = v->get_ref<const std::string&>();
  if (auto parsed = model::parse_sides(text)) {
    out = *parsed;
  } else {
    fail(fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`", text,
                     model::SIDES_TEXTS[0], model::SIDES_TEXTS[1], model::SIDES_TEXTS[2]));
  }
}

void ModelReader::text_map(std::string_view key,
                           std::optional<std::map<std::string, std::string>>& out) {
  const Json* v = member(key, false, "a map");
  if (v == nullptr) return;
  if (!v->is_object()) {
    fail(fmt::format("invalid type: {}, expected a map", describe_unexpected(*v)));
    return;
  }
  // Entries collect in a local map first, so a value that is not a string leaves `out` untouched
  // instead of half filled. An empty object still sets `out`, to an empty map, unlike a missing or
  // null member.
  std::map<std::string, std::string> entries;
  for (const auto& [name, entry] : v->items()) {
    if (!entry.is_string()) {
      fail(fmt::format("invalid type: {}, expected a string", describe_unexpected(entry)));
      return;
    }
    entries.emplace(name, entry.get<std::string>());
  }
  out = std::move(entries);
}

}  // namespace orvane::vivo::detail
