// ValidationErrors and their text form.
#include <fmt/format.h>

#include "vivo/models/debug_text.hpp"
#include "vivo/models/validation.hpp"

namespace orvane::vivo {
namespace {

// Writes a value with its kind, so the integer 5 becomes "Number(5)". The last branch takes
// whatever is left to be a map; std::get would throw for a new alternative without a branch of its
// own.
void append_value(std::string& out, const RuleValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    fmt::format_to(std::back_inserter(out), "Number({})", *number);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    out += "String(";
    detail::append_debug_string(out, *text);
    out += ')';
  } else if (const auto* truth = std::get_if<bool>(&value)) {
    out += *truth ? "Bool(true)" : "Bool(false)";
  } else {
    out += "Object {";
    bool first = true;
    // std::map iterates in key order, so equal maps give equal text.
    for (const auto& [key, entry] : std::get<std::map<std::string, std::string>>(value)) {
      if (!first) out += ", ";
      first = false;
      detail::append_debug_string(out, key);
      out += ": String(";
      detail::append_debug_string(out, entry);
      out += ')';
    }
    out += '}';
  }
}

// Parameters appear in the order they were added. An error without any, such as a failed pattern
// on a secret, reads "Validation error: regex [{}]".
void append_error(std::string& out, const RuleError& error) {
  out += "Validation error: ";
  out += error.code;
  out += " [{";
  bool first = true;
  for (const auto& param : error.params) {
    if (!first) out += ", ";
    first = false;
    detail::append_debug_string(out, param.name);
    out += ": ";
    append_value(out, param.value);
  }
  out += "}]";
}

}  // namespace

// Errors for one path gather in one entry, and paths keep the order of their first error. That
// order carries through to to_text.
void ValidationErrors::add(std::string_view path, RuleError error) {
  for (auto& [field_path, errors] : fields_) {
    if (field_path == path) {
      errors.push_back(std::move(error));
      return;
    }
  }
  fields_.emplace_back(std::string(path), std::vector<RuleError>{std::move(error)});
}

const std::vector<RuleError>& ValidationErrors::field(std::string_view path) const {
  // Static because a reference is returned; a local empty vector would be gone by the time the
  // caller used it.
  static const std::vector<RuleError> NONE;
  for (const auto& [field_path, errors] : fields_) {
    if (field_path == path) return errors;
  }
  return NONE;
}

std::string ValidationErrors::to_text() const {
  std::string out;
  for (const auto& [path, errors] : fields_) {
    out += path;
    out += ": ";
    // Reset for each path, so the comma stands only between errors of the same path.
    bool first = true;
    for (const auto& error : errors) {
      if (!first) out += ", ";
      first = false;
      append_error(out, error);
    }
  }
  return out;
}

}  // namespace orvane::vivo
