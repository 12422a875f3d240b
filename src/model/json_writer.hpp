// Small helpers for writing compact JSON objects in a fixed member order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

namespace orvane::model::detail {

// Writes one object: "{" on construction, members with "," between them,
// "}" on close().
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

  // `"key":`; the value follows from the caller.
  std::string& key(std::string_view key);

  void text(std::string_view k, std::string_view value);
  void text_if(std::string_view k, const std::optional<std::string>& value);
  void number(std::string_view k, std::uint64_t value);
  void number(std::string_view k, const std::optional<std::uint32_t>& value);
  void boolean(std::string_view k, bool value);
  void time(std::string_view k, Timestamp value);
  void time(std::string_view k, const std::optional<Timestamp>& value);
  void uuid(std::string_view k, const Uuid& value);
  void uuid(std::string_view k, const std::optional<Uuid>& value);
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

void append_uuid(std::string& out, const Uuid& id);
void append_time(std::string& out, Timestamp t);

}  // namespace orvane::model::detail
