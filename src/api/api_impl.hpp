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

class ApiImpl final : public vivo::VivoApi {
 public:
  explicit ApiImpl(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  AppState& state() const { return *state_; }
  const std::shared_ptr<AppState>& shared_state() const { return state_; }

  // --- Access and pairing: administrator
  vivo::ApiResult list_devices(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                               vivo::CallerIdentity caller) override;
  vivo::ApiResult revoke_device(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                                vivo::CallerIdentity caller, Uuid device_id) override;
  vivo::ApiResult update_device(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                                vivo::CallerIdentity caller, Uuid device_id,
                                vivo::DevicePatch body) override;
  vivo::ApiResult get_current_admin(vivo::HttpMethod method, std::string host,
                                    vivo::CookieJar cookies, vivo::CallerIdentity caller) override;
  vivo::ApiResult change_admin_password(vivo::HttpMethod method, std::string host,
                                        vivo::CookieJar cookies, vivo::CallerIdentity caller,
                                        vivo::AdminPasswordChangeRequest body) override;
  vivo::ApiResult delete_admin_session(vivo::HttpMethod method, std::string host,
                                       vivo::CookieJar cookies,
                                       vivo::CallerIdentity caller) override;
  vivo::ApiResult create_admin_session(vivo::HttpMethod method, std::string host,
                                       vivo::CookieJar cookies,
                                       vivo::AdminLoginRequest body) override;
  vivo::ApiResult initialize_admin(vivo::HttpMethod method, std::string host,
                                   vivo::CookieJar cookies, vivo::SetupRequest body) override;
  vivo::ApiResult get_setup_status(vivo::HttpMethod method, std::string host,
                                   vivo::CookieJar cookies) override;

  // --- Access and pairing: devices and invitations
  vivo::ApiResult unpair_current_device(vivo::HttpMethod method, std::string host,
                                        vivo::CookieJar cookies,
                                        vivo::CallerIdentity caller) override;
  vivo::ApiResult report_device(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                                vivo::CallerIdentity caller, vivo::DeviceReport body) override;
  vivo::ApiResult create_invitation(vivo::HttpMethod method, std::string host,
                                    vivo::CookieJar cookies, vivo::CallerIdentity caller,
                                    std::optional<vivo::InvitationCreateRequest> body) override;
  vivo::ApiResult exchange_invitation(vivo::HttpMethod method, std::string host,
                                      vivo::CookieJar cookies,
                                      vivo::InvitationExchangeRequest body) override;
  vivo::ApiResult get_pairing_link(vivo::HttpMethod method, std::string host,
                                   vivo::CookieJar cookies, vivo::CallerIdentity caller,
                                   vivo::PairingLinkQuery query) override;
  vivo::ApiResult get_pairing_qr(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                                 vivo::CallerIdentity caller,
                                 vivo::PairingLinkQuery query) override;
  vivo::ApiResult pair_browser(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                               vivo::PairBrowserQuery query) override;

  // --- Jobs
  vivo::ApiResult list_jobs(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                            vivo::CallerIdentity caller, vivo::ListJobsQuery query) override;
  vivo::ApiResult get_job(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                          vivo::CallerIdentity caller, Uuid job_id) override;
  vivo::ApiResult delete_job(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                             vivo::CallerIdentity caller, Uuid job_id) override;
  vivo::ApiResult rename_job(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                             vivo::CallerIdentity caller, Uuid job_id,
                             vivo::JobRenameRequest body) override;
  vivo::ApiResult cancel_job(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                             vivo::CallerIdentity caller, Uuid job_id) override;
  vivo::ApiResult download_job_file(vivo::HttpMethod method, std::string host,
                                    vivo::CookieJar cookies, vivo::CallerIdentity caller,
                                    Uuid job_id) override;
  vivo::ApiResult retry_job(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                            vivo::CallerIdentity caller, Uuid job_id) override;
  vivo::ApiResult convert_document_preview(vivo::HttpMethod method, std::string host,
                                           vivo::CookieJar cookies, vivo::CallerIdentity caller,
                                           vivo::MultipartReader& body) override;
  vivo::ApiResult upload_files(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                               vivo::CallerIdentity caller, vivo::MultipartReader& body) override;
  vivo::ApiResult upload_prepared_files(vivo::HttpMethod method, std::string host,
                                        vivo::CookieJar cookies, vivo::CallerIdentity caller,
                                        vivo::MultipartReader& body) override;
  vivo::ApiResult get_share_target(vivo::HttpMethod method, std::string host,
                                   vivo::CookieJar cookies) override;
  vivo::ApiResult post_share_target(vivo::HttpMethod method, std::string host,
                                    vivo::CookieJar cookies, vivo::CallerIdentity caller,
                                    vivo::MultipartReader& body) override;

  // --- System
  vivo::ApiResult get_health(vivo::HttpMethod method, std::string host,
                             vivo::CookieJar cookies) override;
  vivo::ApiResult get_status(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                             vivo::CallerIdentity caller) override;
  vivo::ApiResult list_printers(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                                vivo::CallerIdentity caller) override;
  vivo::ApiResult get_printer_capabilities(vivo::HttpMethod method, std::string host,
                                           vivo::CookieJar cookies, vivo::CallerIdentity caller,
                                           std::string printer) override;
  vivo::ApiResult update_settings(vivo::HttpMethod method, std::string host,
                                  vivo::CookieJar cookies, vivo::CallerIdentity caller,
                                  vivo::SettingsPatch body) override;
  vivo::ApiResult stream_events(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                                vivo::CallerIdentity caller) override;
  vivo::ApiResult get_update_status(vivo::HttpMethod method, std::string host,
                                    vivo::CookieJar cookies, vivo::CallerIdentity caller) override;
  vivo::ApiResult install_update(vivo::HttpMethod method, std::string host, vivo::CookieJar cookies,
                                 vivo::CallerIdentity caller,
                                 vivo::VivoUpdateInstallRequest body) override;

  // --- Caller identity and the common error answer
  vivo::Awaitable<std::optional<vivo::CallerIdentity>> caller_from_cookie(
      const vivo::CookieJar& cookies, std::string_view name) override;
  vivo::Awaitable<std::optional<vivo::CallerIdentity>> caller_from_bearer(
      const vivo::HeaderMap& headers, std::string_view name) override;
  vivo::Awaitable<std::optional<std::string>> public_address() override;
  vivo::Awaitable<Result<vivo::HttpResponse>> internal_error_response(
      vivo::HttpMethod method, std::string host, vivo::CookieJar cookies, Error error,
      std::string_view span) override;

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace orvane::api
