/*
 * Maps the vocabulary's values to their texts and texts back to values, where a text without a
 * value becomes an error carrying it.
 */
#include "model/enums.hpp"

#include <string>

namespace orvane::model {
namespace {

Error value_not_valid(std::string_view text) {
  return Error("Value not valid: " + std::string(text));
}

}  // namespace

// The enumerator's number is the index, so SIDES_TEXTS must keep the order of Sides:
// two_sided_long_edge is 1.
std::string_view sides_text(Sides sides) { return SIDES_TEXTS[static_cast<std::size_t>(sides)]; }

std::string_view submitter_kind_text(SubmitterKind kind) {
  switch (kind) {
    case SubmitterKind::device:
      return "device";
    case SubmitterKind::admin:
      return "admin";
    case SubmitterKind::unknown:
      break;
  }
  return "unknown";
}

Result<JobStatus> parse_job_status(std::string_view text) {
  if (auto status = database::parse_job_status(text)) return *status;
  return value_not_valid(text);
}

Result<Sides> parse_sides(std::string_view text) {
  for (std::size_t i = 0; i < SIDES_TEXTS.size(); ++i) {
    // Turns the index back into the enumerator: "two-sided-short-edge" is found at 2.
    if (SIDES_TEXTS[i] == text) return static_cast<Sides>(i);
  }
  return value_not_valid(text);
}

}  // namespace orvane::model
