// Operations whose bodies have not been written yet. Each answers through the
// common 500 until its API group provides it; remove an operation from here
// when its real body lands.
#include "api/api_impl.hpp"

namespace orvane::api {
namespace {

// Shared by the operations below, so that all give the same text; being an Error and not a
// Refusal, it is given no status of its own.
Error not_provided() { return Error("这个功能尚未提供"); }

}  // namespace

// The parameters stay unnamed because none is read, yet their types must match the declaration in
// ApiImpl. The co_return matters even for a single statement: it is what makes the body a
// coroutine.
vivo::ApiResult ApiImpl::list_devices(vivo::HttpMethod, std::string, vivo::CookieJar,
                                      vivo::CallerIdentity) {
  co_return not_provided();
}

// The id is not looked up, so a known and an unknown device get the same answer, and no access is
// withdrawn.
vivo::ApiResult ApiImpl::revoke_device(vivo::HttpMethod, std::string, vivo::CookieJar,
                                       vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

// The patch is dropped unread, and the stored device keeps its values.
vivo::ApiResult ApiImpl::update_device(vivo::HttpMethod, std::string, vivo::CookieJar,
                                       vivo::CallerIdentity, Uuid, vivo::DevicePatch) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_current_admin(vivo::HttpMethod, std::string, vivo::CookieJar,
                                           vivo::CallerIdentity) {
  co_return not_provided();
}

// The request is not examined, so the stored password stays as it is.
vivo::ApiResult ApiImpl::change_admin_password(vivo::HttpMethod, std::string, vivo::CookieJar,
                                               vivo::CallerIdentity,
                                               vivo::AdminPasswordChangeRequest) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::delete_admin_session(vivo::HttpMethod, std::string, vivo::CookieJar,
                                              vivo::CallerIdentity) {
  co_return not_provided();
}

// Takes no CallerIdentity, unlike the other two session and password operations above; right and
// wrong credentials get the same answer.
vivo::ApiResult ApiImpl::create_admin_session(vivo::HttpMethod, std::string, vivo::CookieJar,
                                              vivo::AdminLoginRequest) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::initialize_admin(vivo::HttpMethod, std::string, vivo::CookieJar,
                                          vivo::SetupRequest) {
  co_return not_provided();
}

// Reports no setup state: a client must not read the error as either done or not done.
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

// The optional body makes no difference: a call with it and one without it end alike, and no
// invitation is created.
vivo::ApiResult ApiImpl::create_invitation(vivo::HttpMethod, std::string, vivo::CookieJar,
                                           vivo::CallerIdentity,
                                           std::optional<vivo::InvitationCreateRequest>) {
  co_return not_provided();
}

// The invitation is not looked at, so the attempt does not use it up.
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

// Examines nothing, so the error tells nothing about the state of the database or of CUPS.
vivo::ApiResult ApiImpl::get_health(vivo::HttpMethod, std::string, vivo::CookieJar) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_status(vivo::HttpMethod, std::string, vivo::CookieJar,
                                    vivo::CallerIdentity) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::list_printers(vivo::HttpMethod, std::string, vivo::CookieJar,
                                       vivo::CallerIdentity) {
  co_return not_provided();
}

// The printer name is not compared with the CUPS list, so an unknown printer is not told apart
// from a known one.
vivo::ApiResult ApiImpl::get_printer_capabilities(vivo::HttpMethod, std::string, vivo::CookieJar,
                                                  vivo::CallerIdentity, std::string) {
  co_return not_provided();
}

// Leaves the stored settings alone, so uploads go on using the size limit and the automatic
// printing already saved.
vivo::ApiResult ApiImpl::update_settings(vivo::HttpMethod, std::string, vivo::CookieJar,
                                         vivo::CallerIdentity, vivo::SettingsPatch) {
  co_return not_provided();
}

// Ends with a single answer and opens no stream, so a client receives no events from it.
vivo::ApiResult ApiImpl::stream_events(vivo::HttpMethod, std::string, vivo::CookieJar,
                                       vivo::CallerIdentity) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_update_status(vivo::HttpMethod, std::string, vivo::CookieJar,
                                           vivo::CallerIdentity) {
  co_return not_provided();
}

// Starts no installation, whatever the request asks for.
vivo::ApiResult ApiImpl::install_update(vivo::HttpMethod, std::string, vivo::CookieJar,
                                        vivo::CallerIdentity, vivo::VivoUpdateInstallRequest) {
  co_return not_provided();
}

}  // namespace orvane::api
