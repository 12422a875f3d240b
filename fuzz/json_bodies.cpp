// The strict JSON reader and every request model read from a JSON body, each
// decoded model then checked by its operation's validation, and the refusal
// texts made as the HTTP layer makes them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.hpp"
#include "vivo/models/request_models.hpp"
#include "vivo/models/validation.hpp"

namespace {

using namespace orvane::vivo;

template <class Model, class Validate>
void check(const orvane::Result<Model, BodyError>& decoded, Validate validate) {
  if (decoded) {
    (void)validate(*decoded);
  } else {
    (void)decoded.error().http_status();
    (void)decoded.error().rejection_text();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto json = orvane::parse_json_strict(body)) (void)orvane::dump_json(*json);
  check(decode_job_rename_request(body), rename_job_validation);
  check(decode_settings_patch(body), update_settings_validation);
  check(decode_setup_request(body), initialize_admin_validation);
  check(decode_device_patch(body), update_device_validation);
  check(decode_device_report(body), report_device_validation);
  check(decode_vivo_update_install_request(body), install_update_validation);
  check(decode_invitation_create_request(body), create_invitation_validation);
  check(decode_invitation_exchange_request(body), exchange_invitation_validation);
  check(decode_admin_login_request(body), create_admin_session_validation);
  check(decode_admin_password_change_request(body), change_admin_password_validation);
  return 0;
}
