// The rules of each operation's parameters and body.
#include "vivo/models/validation.hpp"

#include "vivo/models/rules.hpp"

namespace orvane::vivo {
namespace {

using detail::check_range;
using detail::check_text;
using detail::TextRules;

// The defaults of TextRules: no length bounds, no pattern, HTML refused, and the value shown in
// errors.
constexpr TextRules HTML_ONLY{};

// With no minimum given, an empty text passes the length rule.
TextRules length(std::optional<std::size_t> min, std::size_t max) {
  return TextRules{min, max, nullptr, true, false};
}

// Differs from length only in the last flag, which keeps the text out of the errors. Use it for
// each password or setup code.
TextRules secret_length(std::optional<std::size_t> min, std::size_t max) {
  return TextRules{min, max, nullptr, true, true};
}

void check_optional(ValidationErrors& errors, std::string_view path,
                    const std::optional<std::string>& text, const TextRules& rules) {
  // An absent text passes, but a present empty one is checked: with a minimum of 1, "" fails where
  // a missing member does not.
  if (text) check_text(errors, path, *text, rules);
}

}  // namespace

ValidationErrors rename_job_validation(const JobRenameRequest& body) {
  ValidationErrors errors;
  // Error paths use the C++ member name after "body.", not the JSON key "displayName".
  check_text(errors, "body.display_name", body.display_name, length(std::nullopt, 120));
  return errors;
}

ValidationErrors update_settings_validation(const SettingsPatch& body) {
  ValidationErrors errors;
  check_optional(errors, "body.printer", body.printer, HTML_ONLY);
  check_optional(errors, "body.media", body.media, HTML_ONLY);
  // The decoded type admits 0 to 255, so this is where 0 and 21 are refused.
  if (body.copies) check_range(errors, "body.copies", *body.copies, 1, 20);
  check_optional(errors, "body.public_url", body.public_url, HTML_ONLY);
  if (body.max_upload_mb) check_range(errors, "body.max_upload_mb", *body.max_upload_mb, 1, 1024);
  check_optional(errors, "body.wps_cli_path", body.wps_cli_path, HTML_ONLY);
  check_optional(errors, "body.server_display_name", body.server_display_name,
                 length(std::nullopt, 100));
  if (body.printer_display_names) {
    // The 100 limits the number of entries, not the length of each name.
    detail::check_text_map(errors, "body.printer_display_names", *body.printer_display_names, 100);
  }
  return errors;
}

ValidationErrors initialize_admin_validation(const SetupRequest& body) {
  ValidationErrors errors;
  check_text(errors, "body.username", body.username, length(3, 64));
  // A password of 9 characters fails and one of 10 passes. The setup code is held to 6 to 128
  // characters only when sent.
  check_text(errors, "body.password", body.password, secret_length(10, 256));
  check_optional(errors, "body.setup_code", body.setup_code, secret_length(6, 128));
  return errors;
}

ValidationErrors update_device_validation(const DevicePatch& body) {
  ValidationErrors errors;
  // A name that is sent may not be empty, whereas an empty remark is accepted.
  check_optional(errors, "body.name", body.name, length(1, 100));
  check_optional(errors, "body.remark", body.remark, length(std::nullopt, 100));
  return errors;
}

ValidationErrors report_device_validation(const DeviceReport& body) {
  ValidationErrors errors;
  // system_name is required, so it is checked directly, with the bounds that
  // update_device_validation sets for a name.
  check_text(errors, "body.system_name", body.system_name, length(1, 100));
  return errors;
}

ValidationErrors install_update_validation(const VivoUpdateInstallRequest& body) {
  ValidationErrors errors;
  // No length bounds are needed to refuse an empty version, since the pattern already does so.
  check_text(errors, "body.target_version", body.target_version,
             TextRules{std::nullopt, std::nullopt, matches_version_pattern, true, false});
  return errors;
}

ValidationErrors create_invitation_validation(const std::optional<InvitationCreateRequest>& body) {
  ValidationErrors errors;
  // A null body has nothing to check and passes.
  if (body) check_optional(errors, "body.server_url", body->server_url, HTML_ONLY);
  return errors;
}

ValidationErrors exchange_invitation_validation(const InvitationExchangeRequest& body) {
  ValidationErrors errors;
  // The code must meet both rules: 16 to 128 characters, each a letter, digit, "_" or "-".
  check_text(errors, "body.code", body.code, TextRules{16, 128, matches_code_pattern, true, false});
  check_optional(errors, "body.device_name", body.device_name, length(1, 100));
  return errors;
}

// Login sets no lengths, so a two-character username that initialize_admin_validation refuses
// passes here. The password is still marked secret to keep it out of errors.
ValidationErrors create_admin_session_validation(const AdminLoginRequest& body) {
  ValidationErrors errors;
  check_text(errors, "body.username", body.username, HTML_ONLY);
  check_text(errors, "body.password", body.password,
             TextRules{std::nullopt, std::nullopt, nullptr, true, true});
  return errors;
}

ValidationErrors change_admin_password_validation(const AdminPasswordChangeRequest& body) {
  ValidationErrors errors;
  // The current password needs only one character, while the new one must meet the minimum of 10
  // used at setup.
  check_text(errors, "body.current_password", body.current_password, secret_length(1, 256));
  check_text(errors, "body.new_password", body.new_password, secret_length(10, 256));
  return errors;
}

ValidationErrors list_jobs_validation(const ListJobsQuery& query) {
  ValidationErrors errors;
  // An absent limit passes; 0 and 201 are refused. Query paths carry no "body." prefix.
  if (query.limit) check_range(errors, "limit", *query.limit, 1, 200);
  return errors;
}

ValidationErrors get_printer_capabilities_validation(std::string_view printer) {
  ValidationErrors errors;
  // The HTML rule is off because the pattern already leaves only letters, digits, "_", "." and
  // "-". An empty name breaks both the length and the pattern rule and gives two errors.
  check_text(errors, "printer", printer,
             TextRules{1, 127, matches_printer_name_pattern, false, false});
  return errors;
}

}  // namespace orvane::vivo
