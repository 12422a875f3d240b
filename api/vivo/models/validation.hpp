// Request rules ("length", "range", "regex", "xss detected"), the errors they
// collect and their text form, and one validation function per operation that
// has rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vivo/models/query_models.hpp"
#include "vivo/models/request_models.hpp"

namespace orvane::vivo {

// A rule parameter's value: a number, a text, a truth value or a map of texts.
using RuleValue = std::variant<std::int64_t, std::string, bool, std::map<std::string, std::string>>;

struct RuleParam {
  std::string name;
  RuleValue value;
};

// One broken rule: its code and its parameters.
struct RuleError {
  std::string code;
  std::vector<RuleParam> params;
};

// The errors of one request, per field path ("limit", "body.display_name"),
// each field's errors in the order its rules ran.
class ValidationErrors {
 public:
  bool empty() const { return fields_.empty(); }
  explicit operator bool() const { return !empty(); }

  void add(std::string_view path, RuleError error);
  // The errors of one field path (empty when it has none).
  const std::vector<RuleError>& field(std::string_view path) const;
  const std::vector<std::pair<std::string, std::vector<RuleError>>>& fields() const {
    return fields_;
  }

  // The 400 body: per failing field "<path>: " and its errors joined by
  // ", ", each "Validation error: <code> [{\"min\": Number(1), …}]"; the
  // fields follow one another with nothing between them.
  std::string to_text() const;

 private:
  std::vector<std::pair<std::string, std::vector<RuleError>>> fields_;
};

// Patterns; the whole text must match.
inline constexpr std::string_view VERSION_PATTERN =
    "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$";
inline constexpr std::string_view CODE_PATTERN = "^[A-Za-z0-9_-]+$";
inline constexpr std::string_view PRINTER_NAME_PATTERN = "^[A-Za-z0-9_.-]+$";
bool matches_version_pattern(std::string_view text);
bool matches_code_pattern(std::string_view text);
bool matches_printer_name_pattern(std::string_view text);

// Whether the text holds HTML markup: a start or end tag, a comment, a
// DOCTYPE or a NUL character, as an HTML tokenizer sees it from the data state.
bool contains_html(std::string_view text);

// The rule "xss detected": none when the text holds no markup.
std::optional<RuleError> validate_no_html(std::string_view text);

// Validation of each operation with rules; an empty result passes.
ValidationErrors rename_job_validation(const JobRenameRequest& body);
ValidationErrors update_settings_validation(const SettingsPatch& body);
ValidationErrors initialize_admin_validation(const SetupRequest& body);
ValidationErrors update_device_validation(const DevicePatch& body);
ValidationErrors report_device_validation(const DeviceReport& body);
ValidationErrors install_update_validation(const VivoUpdateInstallRequest& body);
ValidationErrors create_invitation_validation(const std::optional<InvitationCreateRequest>& body);
ValidationErrors exchange_invitation_validation(const InvitationExchangeRequest& body);
ValidationErrors create_admin_session_validation(const AdminLoginRequest& body);
ValidationErrors change_admin_password_validation(const AdminPasswordChangeRequest& body);
ValidationErrors list_jobs_validation(const ListJobsQuery& query);
// The path parameter `printer` (decoded).
ValidationErrors get_printer_capabilities_validation(std::string_view printer);

}  // namespace orvane::vivo
