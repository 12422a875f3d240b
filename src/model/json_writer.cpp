/*
 * Appends an object's members straight to the caller's string, with nothing buffered. The member
 * methods all go through key(), which alone handles the commas, and a value must follow before the
 * next key. close() must be called by hand, as no destructor writes the brace.
 */
#include "model/json_writer.hpp"

#include <fmt/format.h>

namespace orvane::model::detail {

std::string& ObjectWriter::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_json_string(out_, k);
  out_.push_back(':');
  return out_;
}

void ObjectWriter::text(std::string_view k, std::string_view value) {
  append_json_string(key(k), value);
}

void ObjectWriter::text_if(std::string_view k, const std::optional<std::string>& value) {
  // An absent value never reaches key(), so no key or comma is left and first_ stays as it was.
  if (value) text(k, *value);
}

// As a second member, "copies" with 2 gives ,"copies":2.
void ObjectWriter::number(std::string_view k, std::uint64_t value) {
  fmt::format_to(std::back_inserter(key(k)), "{}", value);
}

void ObjectWriter::number(std::string_view k, const std::optional<std::uint32_t>& value) {
  if (value) number(k, std::uint64_t{*value});
}

void ObjectWriter::boolean(std::string_view k, bool value) {
  key(k).append(value ? "true" : "false");
}

void ObjectWriter::time(std::string_view k, Timestamp value) { append_time(key(k), value); }

void ObjectWriter::time(std::string_view k, const std::optional<Timestamp>& value) {
  if (value) time(k, *value);
}

void ObjectWriter::uuid(std::string_view k, const Uuid& value) { append_uuid(key(k), value); }

void ObjectWriter::uuid(std::string_view k, const std::optional<Uuid>& value) {
  if (value) uuid(k, *value);
}

// The text is quoted without escaping, so to_string() must give no quote or backslash.
void append_uuid(std::string& out, const Uuid& id) {
  out.push_back('"');
  out += id.to_string();
  out.push_back('"');
}

void append_time(std::string& out, Timestamp t) {
  out.push_back('"');
  out += format_api_time(t);
  out.push_back('"');
}

}  // namespace orvane::model::detail
