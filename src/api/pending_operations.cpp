// Operations whose bodies have not been written yet. Each answers through the
// common 500 until its API group provides it; remove an operation from here
// when its real body lands.
#include "api/api_impl.hpp"

namespace orvane::api {
namespace {

Error not_provided() { return Error("这个功能尚未提供"); }

}  // namespace

vivo::ApiResult ApiImpl::list_devices(vivo::HttpMethod, std::string, vivo::CookieJar,
                                      vivo::CallerIdentity) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::revoke_device(vivo::HttpMethod, std::string, vivo::CookieJar,
                                       vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::update_device(vivo::HttpMethod, std::string, vivo::CookieJar,
                                       vivo::CallerIdentity, Uuid, vivo::DevicePatch) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_current_admin(vivo::HttpMethod, std::string, vivo::CookieJar,
                                           vivo::CallerIdentity) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::change_admin_password(vivo::HttpMethod, std::string, vivo::CookieJar,
                                               vivo::CallerIdentity,
                                               vivo::AdminPasswordChangeRequest) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::delete_admin_session(vivo::HttpMethod, std::string, vivo::CookieJar,
                                              vivo::CallerIdentity) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::create_admin_session(vivo::HttpMethod, std::string, vivo::CookieJar,
                                              vivo::AdminLoginRequest) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::initialize_admin(vivo::HttpMethod, std::string, vivo::CookieJar,
                                          vivo::SetupRequest) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_setup_status(vivo::HttpMethod, std::string, vivo::CookieJar) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::unpair_current_device(vivo::HttpMethod, std::string, vivo::CookieJar,
                                               vivo::CallerIdentity) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::report_device(vivo::HttpMethod, std::string, vivo::CookieJar,
                                       vivo::CallerIdentity, vivo::DeviceReport) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::create_invitation(vivo::HttpMethod, std::string, vivo::CookieJar,
                                           vivo::CallerIdentity,
                                           std::optional<vivo::InvitationCreateRequest>) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::exchange_invitation(vivo::HttpMethod, std::string, vivo::CookieJar,
                                             vivo::InvitationExchangeRequest) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_pairing_link(vivo::HttpMethod, std::string, vivo::CookieJar,
                                          vivo::CallerIdentity, vivo::PairingLinkQuery) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_pairing_qr(vivo::HttpMethod, std::string, vivo::CookieJar,
                                        vivo::CallerIdentity, vivo::PairingLinkQuery) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::pair_browser(vivo::HttpMethod, std::string, vivo::CookieJar,
                                      vivo::PairBrowserQuery) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::list_jobs(vivo::HttpMethod, std::string, vivo::CookieJar,
                                   vivo::CallerIdentity, vivo::ListJobsQuery) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_job(vivo::HttpMethod, std::string, vivo::CookieJar,
                                 vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::delete_job(vivo::HttpMethod, std::string, vivo::CookieJar,
                                    vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::rename_job(vivo::HttpMethod, std::string, vivo::CookieJar,
                                    vivo::CallerIdentity, Uuid, vivo::JobRenameRequest) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::cancel_job(vivo::HttpMethod, std::string, vivo::CookieJar,
                                    vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::download_job_file(vivo::HttpMethod, std::string, vivo::CookieJar,
                                           vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::retry_job(vivo::HttpMethod, std::string, vivo::CookieJar,
                                   vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::convert_document_preview(vivo::HttpMethod, std::string, vivo::CookieJar,
                                                  vivo::CallerIdentity, vivo::MultipartReader&) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::upload_files(vivo::HttpMethod, std::string, vivo::CookieJar,
                                      vivo::CallerIdentity, vivo::MultipartReader&) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::upload_prepared_files(vivo::HttpMethod, std::string, vivo::CookieJar,
                                               vivo::CallerIdentity, vivo::MultipartReader&) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_share_target(vivo::HttpMethod, std::string, vivo::CookieJar) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::post_share_target(vivo::HttpMethod, std::string, vivo::CookieJar,
                                           vivo::CallerIdentity, vivo::MultipartReader&) {
  co_return not_provided();
}

}  // namespace orvane::api
