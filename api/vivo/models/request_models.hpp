// The JSON request bodies of the API and their decoding.
//
// A body is read by key: keys match exactly, other keys are ignored with their
// values, a key given twice makes the body invalid, a missing key or null
// leaves an optional member absent (a missing or null required member makes
// the body invalid). A model may also be sent as a JSON array of exactly its
// members, in declaration order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "model/enums.hpp"

namespace orvane::vivo {

// Why a JSON body was refused.
struct BodyError {
  enum class Kind {
    syntax,  // not well-formed JSON: 400
    shape,   // well-formed but not the model (missing member, wrong type, key twice): 422
  };
  Kind kind = Kind::shape;
  std::string description;  // the reader's description, e.g. "missing field `displayName`"

  // 400 for syntax, 422 for shape.
  int http_status() const;
  // "Failed to parse the request body as JSON: …" or
  // "Failed to deserialize the JSON body into the target type: …".
  std::string rejection_text() const;
};

// rename_job
struct JobRenameRequest {
  std::string display_name;  // "displayName"
};

// update_settings; members absent when not sent (or null).
struct SettingsPatch {
  std::optional<std::string> printer;
  std::optional<std::string> media;
  std::optional<model::Sides> sides;
  std::optional<bool> fit_to_page;  // "fitToPage"
  std::optional<bool> color;
  std::optional<std::uint8_t> copies;
  std::optional<bool> auto_print;                                           // "autoPrint"
  std::optional<std::string> public_url;                                    // "publicUrl"
  std::optional<std::uint16_t> max_upload_mb;                               // "maxUploadMb"
  std::optional<std::string> wps_cli_path;                                  // "wpsCliPath"
  std::optional<std::string> server_display_name;                           // "serverDisplayName"
  std::optional<std::map<std::string, std::string>> printer_display_names;  // "printerDisplayNames"
};

// initialize_admin
struct SetupRequest {
  std::string username;
  std::string password;
  std::optional<std::string> setup_code;  // "setupCode"
};

// update_device
struct DevicePatch {
  std::optional<std::string> name;
  std::optional<std::string> remark;
  std::optional<bool> enabled;
};

// report_device
struct DeviceReport {
  std::string system_name;  // "systemName"
};

// install_update
struct VivoUpdateInstallRequest {
  std::string target_version;  // "targetVersion"
};

// create_invitation
struct InvitationCreateRequest {
  std::optional<std::string> server_url;  // "serverUrl"
};

// exchange_invitation
struct InvitationExchangeRequest {
  std::string code;
  std::optional<std::string> device_name;  // "deviceName"
};

// create_admin_session
struct AdminLoginRequest {
  std::string username;
  std::string password;
};

// change_admin_password
struct AdminPasswordChangeRequest {
  std::string current_password;  // "currentPassword"
  std::string new_password;      // "newPassword"
};

// Decoding of one body text per model.
Result<JobRenameRequest, BodyError> decode_job_rename_request(std::string_view body);
Result<SettingsPatch, BodyError> decode_settings_patch(std::string_view body);
Result<SetupRequest, BodyError> decode_setup_request(std::string_view body);
Result<DevicePatch, BodyError> decode_device_patch(std::string_view body);
Result<DeviceReport, BodyError> decode_device_report(std::string_view body);
Result<VivoUpdateInstallRequest, BodyError> decode_vivo_update_install_request(
    std::string_view body);
// The body of create_invitation may be JSON null (no request): gives none then.
Result<std::optional<InvitationCreateRequest>, BodyError> decode_invitation_create_request(
    std::string_view body);
Result<InvitationExchangeRequest, BodyError> decode_invitation_exchange_request(
    std::string_view body);
Result<AdminLoginRequest, BodyError> decode_admin_login_request(std::string_view body);
Result<AdminPasswordChangeRequest, BodyError> decode_admin_password_change_request(
    std::string_view body);

// Field of a JSON member name (exact, case-sensitive); none for a name the
// model does not know (ignored).
enum class SettingsPatchField {
  printer,
  media,
  sides,
  fit_to_page,
  color,
  copies,
  auto_print,
  public_url,
  max_upload_mb,
  wps_cli_path,
  server_display_name,
  printer_display_names,
};
std::optional<SettingsPatchField> settings_patch_field(std::string_view key);

enum class SetupRequestField { username, password, setup_code };
std::optional<SetupRequestField> setup_request_field(std::string_view key);

}  // namespace orvane::vivo
