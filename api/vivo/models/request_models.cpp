/*
 * Decodes JSON request bodies into typed models. Each decoder passes its key list to decode, which
 * parses the text and, if that succeeds, runs a callback that reads the members through a
 * ModelReader and returns the result of finish. Failures come back as a BodyError, which also
 * supplies the HTTP status and the rejection text. Lengths, ranges and patterns are left to the
 * validation functions, which take the decoded models. The key lists for settings and setup also
 * serve to map a key to its enum value.
 */
#include "vivo/models/request_models.hpp"

#include <array>

#include "vivo/models/body_reader.hpp"

namespace orvane::vivo {
namespace {

using detail::ModelReader;

// Parses `body` and hands the value to `read`, which decodes the model; a
// name given twice anywhere in the body is refused.
template <class T, class Read>
Result<T, BodyError> decode(std::string_view body, Read read) {
  // T occurs only in the return type, so callers must name it, while Read is deduced. A parse
  // failure is returned before read runs, so the callback can rely on having a parsed value.
  auto parsed = detail::parse_body(body);
  if (!parsed) return parsed.error();
  return read(parsed.value());
}

// Parses `body` as a model with the given members and hands the value to
// `read`, which decodes the model.
template <class T, std::size_t N, class Read>
Result<T, BodyError> decode(std::string_view body, const std::array<std::string_view, N>& members,
                            Read read) {
  // The parser receives the same key list whose size the callbacks give to ModelReader, so a new
  // member needs its key added to the list as well as a read call.
  auto parsed = detail::parse_body(body, members);
  if (!parsed) return parsed.error();
  return read(parsed.value());
}

// The order must match SettingsPatchField, because settings_patch_field casts the array index to
// that enum: "copies" stands at index 5, and so does SettingsPatchField::copies. Inserting a key
// in one place only would shift the fields after it.
constexpr std::array<std::string_view, 12> SETTINGS_PATCH_KEYS = {"printer",
                                                                  "media",
                                                                  "sides",
                                                                  "fitToPage",
                                                                  "color",
                                                                  "copies",
                                                                  "autoPrint",
                                                                  "publicUrl",
                                                                  "maxUploadMb",
                                                                  "wpsCliPath",
                                                                  "serverDisplayName",
                                                                  "printerDisplayNames"};

// The order must match SetupRequestField for the same reason: "setupCode" is index 2, the value of
// setup_code.
constexpr std::array<std::string_view, 3> SETUP_REQUEST_KEYS = {"username", "password",
                                                                "setupCode"};
// This list and those below have no enum tied to their order; they supply the parser's member
// names and the reader's member count.
constexpr std::array<std::string_view, 1> JOB_RENAME_REQUEST_KEYS = {"displayName"};
constexpr std::array<std::string_view, 3> DEVICE_PATCH_KEYS = {"name", "remark", "enabled"};
constexpr std::array<std::string_view, 1> DEVICE_REPORT_KEYS = {"systemName"};
constexpr std::array<std::string_view, 1> VIVO_UPDATE_INSTALL_REQUEST_KEYS = {"targetVersion"};
constexpr std::array<std::string_view, 1> INVITATION_CREATE_REQUEST_KEYS = {"serverUrl"};
constexpr std::array<std::string_view, 2> INVITATION_EXCHANGE_REQUEST_KEYS = {"code", "deviceName"};
constexpr std::array<std::string_view, 2> ADMIN_LOGIN_REQUEST_KEYS = {"username", "password"};
constexpr std::array<std::string_view, 2> ADMIN_PASSWORD_CHANGE_REQUEST_KEYS = {"currentPassword",
                                                                                "newPassword"};

}  // namespace

// Only syntax is tested, so a kind added later would give 422 until it gets its own case.
int BodyError::http_status() const { return kind == Kind::syntax ? 400 : 422; }

// Makes the same test as http_status, so a 400 goes with the parse wording and a 422 with the
// deserialize wording.
std::string BodyError::rejection_text() const {
  return (kind == Kind::syntax ? "Failed to parse the request body as JSON: "
                               : "Failed to deserialize the JSON body into the target type: ") +
         description;
}

// The read calls are not checked one by one; a failure surfaces through finish, which gives either
// the model or the error. The other decoders follow the same pattern.
Result<JobRenameRequest, BodyError> decode_job_rename_request(std::string_view body) {
  return decode<JobRenameRequest>(body, JOB_RENAME_REQUEST_KEYS, [](const Json& v) {
    ModelReader r(v, "struct JobRenameRequest", JOB_RENAME_REQUEST_KEYS.size());
    JobRenameRequest m;
    r.text("displayName", m.display_name);
    return r.finish(std::move(m));
  });
}

// The reads keep the declaration order of SettingsPatch, which is also the member order of the
// array form. Keep the key list, the struct and these calls in step when adding a setting.
Result<SettingsPatch, BodyError> decode_settings_patch(std::string_view body) {
  return decode<SettingsPatch>(body, SETTINGS_PATCH_KEYS, [](const Json& v) {
    ModelReader r(v, "struct SettingsPatch", SETTINGS_PATCH_KEYS.size());
    SettingsPatch m;
    r.text("printer", m.printer);
    r.text("media", m.media);
    // Decoding to model::Sides is the only check this member gets; update_settings_validation has
    // no rule for it.
    r.sides("sides", m.sides);
    r.boolean("fitToPage", m.fit_to_page);
    r.boolean("color", m.color);
    // The reader method follows the member's width: u8 here, u16 for maxUploadMb. The narrower
    // limits of 1 to 20 and 1 to 1024 are applied by update_settings_validation.
    r.u8("copies", m.copies);
    r.boolean("autoPrint", m.auto_print);
    r.text("publicUrl", m.public_url);
    r.u16("maxUploadMb", m.max_upload_mb);
    r.text("wpsCliPath", m.wps_cli_path);
    r.text("serverDisplayName", m.server_display_name);
    r.text_map("printerDisplayNames", m.printer_display_names);
    return r.finish(std::move(m));
  });
}

Result<SetupRequest, BodyError> decode_setup_request(std::string_view body) {
  return decode<SetupRequest>(body, SETUP_REQUEST_KEYS, [](const Json& v) {
    ModelReader r(v, "struct SetupRequest", SETUP_REQUEST_KEYS.size());
    SetupRequest m;
    r.text("username", m.username);
    // Passwords and setup codes are read with secret instead of text. The validation functions
    // make the same split, so a new confidential member needs both.
    r.secret("password", m.password);
    r.secret("setupCode", m.setup_code);
    return r.finish(std::move(m));
  });
}

// All three members are optional, so "{}" decodes to a patch with nothing set.
Result<DevicePatch, BodyError> decode_device_patch(std::string_view body) {
  return decode<DevicePatch>(body, DEVICE_PATCH_KEYS, [](const Json& v) {
    ModelReader r(v, "struct DevicePatch", DEVICE_PATCH_KEYS.size());
    DevicePatch m;
    r.text("name", m.name);
    r.text("remark", m.remark);
    r.boolean("enabled", m.enabled);
    return r.finish(std::move(m));
  });
}

// The single member is not optional, so a body without systemName is refused here, before the
// length rule of report_device_validation.
Result<DeviceReport, BodyError> decode_device_report(std::string_view body) {
  return decode<DeviceReport>(body, DEVICE_REPORT_KEYS, [](const Json& v) {
    ModelReader r(v, "struct DeviceReport", DEVICE_REPORT_KEYS.size());
    DeviceReport m;
    r.text("systemName", m.system_name);
    return r.finish(std::move(m));
  });
}

Result<VivoUpdateInstallRequest, BodyError> decode_vivo_update_install_request(
    std::string_view body) {
  return decode<VivoUpdateInstallRequest>(body, VIVO_UPDATE_INSTALL_REQUEST_KEYS,
                                          [](const Json& v) {
                                            ModelReader r(v, "struct VivoUpdateInstallRequest",
                                                          VIVO_UPDATE_INSTALL_REQUEST_KEYS.size());
                                            VivoUpdateInstallRequest m;
                                            // Only the presence and type of the text matter at
                                            // this point; the three-number form is tested by
                                            // install_update_validation.
                                            r.text("targetVersion", m.target_version);
                                            return r.finish(std::move(m));
                                          });
}

Result<std::optional<InvitationCreateRequest>, BodyError> decode_invitation_create_request(
    std::string_view body) {
  using Out = std::optional<InvitationCreateRequest>;
  return decode<Out>(
      body, INVITATION_CREATE_REQUEST_KEYS, [](const Json& v) -> Result<Out, BodyError> {
        // Null must be caught before the reader is built, since it stands for no request at all.
        // It gives an empty optional, whereas "{}" gives a request whose server_url is absent.
        if (v.is_null()) return Out{};
        ModelReader r(v, "struct InvitationCreateRequest", INVITATION_CREATE_REQUEST_KEYS.size());
        InvitationCreateRequest m;
        r.text("serverUrl", m.server_url);
        // finish yields a plain InvitationCreateRequest result, so it is unwrapped here and its
        // value put into the optional; an error is passed on as it is.
        auto done = r.finish(std::move(m));
        if (!done) return done.error();
        return Out{std::move(done).value()};
      });
}

Result<InvitationExchangeRequest, BodyError> decode_invitation_exchange_request(
    std::string_view body) {
  return decode<InvitationExchangeRequest>(body, INVITATION_EXCHANGE_REQUEST_KEYS,
                                           [](const Json& v) {
                                             ModelReader r(v, "struct InvitationExchangeRequest",
                                                           INVITATION_EXCHANGE_REQUEST_KEYS.size());
                                             InvitationExchangeRequest m;
                                             // code is required and deviceName may be left out, as
                                             // the member types in InvitationExchangeRequest show.
                                             r.text("code", m.code);
                                             r.text("deviceName", m.device_name);
                                             return r.finish(std::move(m));
                                           });
}

Result<AdminLoginRequest, BodyError> decode_admin_login_request(std::string_view body) {
  return decode<AdminLoginRequest>(body, ADMIN_LOGIN_REQUEST_KEYS, [](const Json& v) {
    ModelReader r(v, "struct AdminLoginRequest", ADMIN_LOGIN_REQUEST_KEYS.size());
    AdminLoginRequest m;
    r.text("username", m.username);
    // The password is read as a secret and the username as plain text, as in decode_setup_request.
    r.secret("password", m.password);
    return r.finish(std::move(m));
  });
}

Result<AdminPasswordChangeRequest, BodyError> decode_admin_password_change_request(
    std::string_view body) {
  return decode<AdminPasswordChangeRequest>(
      body, ADMIN_PASSWORD_CHANGE_REQUEST_KEYS, [](const Json& v) {
        ModelReader r(v, "struct AdminPasswordChangeRequest",
                      ADMIN_PASSWORD_CHANGE_REQUEST_KEYS.size());
        AdminPasswordChangeRequest m;
        // Both members are secrets and both are required, so a body with only the new password
        // fails to decode.
        r.secret("currentPassword", m.current_password);
        r.secret("newPassword", m.new_password);
        return r.finish(std::move(m));
      });
}

std::optional<SettingsPatchField> settings_patch_field(std::string_view key) {
  for (std::size_t i = 0; i < SETTINGS_PATCH_KEYS.size(); ++i) {
    // The cast holds only while the array and the enum share one order: "maxUploadMb" is found at
    // index 8 and becomes max_upload_mb. The comparison is exact, so "maxuploadmb" gives none.
    if (SETTINGS_PATCH_KEYS[i] == key) return static_cast<SettingsPatchField>(i);
  }
  return std::nullopt;
}

std::optional<SetupRequestField> setup_request_field(std::string_view key) {
  for (std::size_t i = 0; i < SETUP_REQUEST_KEYS.size(); ++i) {
    // Index and enum value must agree here too: "password" is index 1.
    if (SETUP_REQUEST_KEYS[i] == key) return static_cast<SetupRequestField>(i);
  }
  return std::nullopt;
}

}  // namespace orvane::vivo
