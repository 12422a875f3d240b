// The implementation of the API operations over the application state.
// Each operation's body lives with its API group; the caller lookups and the
// common error answer are here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "vivo/vivo_api.hpp"

namespace orvane::api {

// Holds nothing but the shared state, so whatever one request leaves for another goes through
// AppState. The operations are coroutines that keep plain references into that state across
// suspensions, so the state must outlive each one still running.
class ApiImpl final : public vivo::VivoApi {
 public:
  // `state` must not be null: state() and the caller lookups dereference it without a test.
  explicit ApiImpl(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  // Const here covers only the pointer: the AppState returned can be modified. The reference does
  // not keep the state alive.
  AppState& state() const { return *state_; }
  // For code that has to keep the state alive by itself: copy the pointer, since the reference
  // returned is to this object's own member.
  const std::shared_ptr<AppState>& shared_state() const { return state_; }

  // --- Access and pairing: administrator
  vivo::ApiResult list_devices(vivo::Call call) override;
  vivo::ApiResult revoke_device(vivo::Call call, Uuid device_id) override;
  // The ids and bodies come by value, so they live in the coroutine's frame and stay valid after
  // the operation suspends.
  vivo::ApiResult update_device(vivo::Call call, Uuid device_id, vivo::DevicePatch body) override;
  vivo::ApiResult get_current_admin(vivo::Call call) override;
  vivo::ApiResult change_admin_password(vivo::Call call,
                                        vivo::AdminPasswordChangeRequest body) override;
  vivo::ApiResult delete_admin_session(vivo::Call call) override;
  vivo::ApiResult create_admin_session(vivo::Call call, vivo::AdminLoginRequest body) override;
  // Answers 409 once an administrator exists, before the setup code is even looked at.
  vivo::ApiResult initialize_admin(vivo::Call call, vivo::SetupRequest body) override;
  vivo::ApiResult get_setup_status(vivo::Call call) override;

  // --- Access and pairing: devices and invitations
  vivo::ApiResult unpair_current_device(vivo::Call call) override;
  vivo::ApiResult report_device(vivo::Call call, vivo::DeviceReport body) override;
  // A missing body counts as one without a server address: the address then comes from the
  // configuration, the stored settings or the request's Host, in that order.
  vivo::ApiResult create_invitation(vivo::Call call,
                                    std::optional<vivo::InvitationCreateRequest> body) override;
  // Needs no caller, because the invitation code is the credential. A code that cannot be
  // exchanged is answered 410.
  vivo::ApiResult exchange_invitation(vivo::Call call,
                                      vivo::InvitationExchangeRequest body) override;
  // Not a plain read, though it answers 200: each call that succeeds makes a new invitation and
  // counts against the caller's quota. get_pairing_qr does the same, so fetching the link and then
  // the picture gives two different codes.
  vivo::ApiResult get_pairing_link(vivo::Call call, vivo::PairingLinkQuery query) override;
  vivo::ApiResult get_pairing_qr(vivo::Call call, vivo::PairingLinkQuery query) override;
  vivo::ApiResult pair_browser(vivo::Call call, vivo::PairBrowserQuery query) override;

  // --- Jobs
  vivo::ApiResult list_jobs(vivo::Call call, vivo::ListJobsQuery query) override;
  vivo::ApiResult get_job(vivo::Call call, Uuid job_id) override;
  vivo::ApiResult delete_job(vivo::Call call, Uuid job_id) override;
  vivo::ApiResult rename_job(vivo::Call call, Uuid job_id, vivo::JobRenameRequest body) override;
  vivo::ApiResult cancel_job(vivo::Call call, Uuid job_id) override;
  vivo::ApiResult download_job_file(vivo::Call call, Uuid job_id) override;
  vivo::ApiResult retry_job(vivo::Call call, Uuid job_id) override;
  vivo::ApiResult convert_document_preview(vivo::Call call, vivo::MultipartReader& body) override;
  // The reader comes by reference, unlike the other bodies, so the caller must keep it alive until
  // the operation has ended.
  vivo::ApiResult upload_files(vivo::Call call, vivo::MultipartReader& body) override;
  vivo::ApiResult upload_prepared_files(vivo::Call call, vivo::MultipartReader& body) override;
  vivo::ApiResult get_share_target(vivo::Call call) override;
  vivo::ApiResult post_share_target(vivo::Call call, vivo::MultipartReader& body) override;

  // --- System
  vivo::ApiResult get_health(vivo::Call call) override;
  vivo::ApiResult get_status(vivo::Call call) override;
  vivo::ApiResult list_printers(vivo::Call call) override;
  vivo::ApiResult get_printer_capabilities(vivo::Call call, std::string printer) override;
  vivo::ApiResult update_settings(vivo::Call call, vivo::SettingsPatch body) override;
  vivo::ApiResult stream_events(vivo::Call call) override;
  vivo::ApiResult get_update_status(vivo::Call call) override;
  vivo::ApiResult install_update(vivo::Call call, vivo::VivoUpdateInstallRequest body) override;

  // --- Caller identity and the common error answer
  vivo::Awaitable<Result<std::optional<vivo::CallerIdentity>>> caller_from_cookie(
      const vivo::CookieJar& cookies, std::string_view name) override;
  // The header's text reaches the pool thread as a view, so `headers` must stay alive and
  // unchanged until the result is there. The same holds for the cookies above.
  vivo::Awaitable<Result<std::optional<vivo::CallerIdentity>>> caller_from_bearer(
      const vivo::HeaderMap& headers, std::string_view name) override;
  // Without a configured address the settings are read anew on each call, so a stored change takes
  // effect without a restart.
  vivo::Awaitable<std::optional<std::string>> public_address() override;
  vivo::Awaitable<Result<vivo::HttpResponse>> internal_error_response(
      Error error, std::string_view span) override;

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace orvane::api
