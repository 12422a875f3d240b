// The interface between the HTTP operation layer and the implementation of
// the operations: one asynchronous method per operation id, the two caller
// identity lookups and the common error answer.
//
// Every operation method receives, in this order: the request method, the
// request host (the `Host` header's text), the cookie jar, the caller (only
// for operations that accept credentials), then the path parameters, the
// query record and the body, as far as the operation has them. It answers
// one of its response variants, or an unexpected error, which the layer
// hands to `internal_error_response`.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "vivo/caller_identity.hpp"
#include "vivo/http_types.hpp"
#include "vivo/models/query_models.hpp"
#include "vivo/models/request_models.hpp"
#include "vivo/multipart.hpp"
#include "vivo/response.hpp"

namespace orvane::vivo {

template <class T>
using Awaitable = boost::asio::awaitable<T>;
using ApiResult = Awaitable<Result<ApiResponse>>;

class VivoApi {
 public:
  virtual ~VivoApi() = default;

  // --- Access and pairing: administrator --------------------------------
  virtual ApiResult list_devices(HttpMethod method, std::string host, CookieJar cookies,
                                 CallerIdentity caller) = 0;
  virtual ApiResult revoke_device(HttpMethod method, std::string host, CookieJar cookies,
                                  CallerIdentity caller, Uuid device_id) = 0;
  virtual ApiResult update_device(HttpMethod method, std::string host, CookieJar cookies,
                                  CallerIdentity caller, Uuid device_id, DevicePatch body) = 0;
  virtual ApiResult get_current_admin(HttpMethod method, std::string host, CookieJar cookies,
                                      CallerIdentity caller) = 0;
  virtual ApiResult change_admin_password(HttpMethod method, std::string host, CookieJar cookies,
                                          CallerIdentity caller,
                                          AdminPasswordChangeRequest body) = 0;
  virtual ApiResult delete_admin_session(HttpMethod method, std::string host, CookieJar cookies,
                                         CallerIdentity caller) = 0;
  virtual ApiResult create_admin_session(HttpMethod method, std::string host, CookieJar cookies,
                                         AdminLoginRequest body) = 0;
  virtual ApiResult initialize_admin(HttpMethod method, std::string host, CookieJar cookies,
                                     SetupRequest body) = 0;
  virtual ApiResult get_setup_status(HttpMethod method, std::string host, CookieJar cookies) = 0;

  // --- Access and pairing: devices and invitations ----------------------
  virtual ApiResult unpair_current_device(HttpMethod method, std::string host, CookieJar cookies,
                                          CallerIdentity caller) = 0;
  virtual ApiResult report_device(HttpMethod method, std::string host, CookieJar cookies,
                                  CallerIdentity caller, DeviceReport body) = 0;
  // `body` is nothing when the JSON body is null.
  virtual ApiResult create_invitation(HttpMethod method, std::string host, CookieJar cookies,
                                      CallerIdentity caller,
                                      std::optional<InvitationCreateRequest> body) = 0;
  virtual ApiResult exchange_invitation(HttpMethod method, std::string host, CookieJar cookies,
                                        InvitationExchangeRequest body) = 0;
  virtual ApiResult get_pairing_link(HttpMethod method, std::string host, CookieJar cookies,
                                     CallerIdentity caller, PairingLinkQuery query) = 0;
  virtual ApiResult get_pairing_qr(HttpMethod method, std::string host, CookieJar cookies,
                                   CallerIdentity caller, PairingLinkQuery query) = 0;
  virtual ApiResult pair_browser(HttpMethod method, std::string host, CookieJar cookies,
                                 PairBrowserQuery query) = 0;

  // --- Jobs --------------------------------------------------------------
  virtual ApiResult list_jobs(HttpMethod method, std::string host, CookieJar cookies,
                              CallerIdentity caller, ListJobsQuery query) = 0;
  virtual ApiResult get_job(HttpMethod method, std::string host, CookieJar cookies,
                            CallerIdentity caller, Uuid job_id) = 0;
  virtual ApiResult delete_job(HttpMethod method, std::string host, CookieJar cookies,
                               CallerIdentity caller, Uuid job_id) = 0;
  virtual ApiResult rename_job(HttpMethod method, std::string host, CookieJar cookies,
                               CallerIdentity caller, Uuid job_id, JobRenameRequest body) = 0;
  virtual ApiResult cancel_job(HttpMethod method, std::string host, CookieJar cookies,
                               CallerIdentity caller, Uuid job_id) = 0;
  virtual ApiResult download_job_file(HttpMethod method, std::string host, CookieJar cookies,
                                      CallerIdentity caller, Uuid job_id) = 0;
  virtual ApiResult retry_job(HttpMethod method, std::string host, CookieJar cookies,
                              CallerIdentity caller, Uuid job_id) = 0;
  // The multipart methods consume the reader; whatever they leave unread is
  // discarded with the connection.
  virtual ApiResult convert_document_preview(HttpMethod method, std::string host, CookieJar cookies,
                                             CallerIdentity caller, MultipartReader& body) = 0;
  virtual ApiResult upload_files(HttpMethod method, std::string host, CookieJar cookies,
                                 CallerIdentity caller, MultipartReader& body) = 0;
  virtual ApiResult upload_prepared_files(HttpMethod method, std::string host, CookieJar cookies,
                                          CallerIdentity caller, MultipartReader& body) = 0;
  virtual ApiResult get_share_target(HttpMethod method, std::string host, CookieJar cookies) = 0;
  virtual ApiResult post_share_target(HttpMethod method, std::string host, CookieJar cookies,
                                      CallerIdentity caller, MultipartReader& body) = 0;

  // --- System --------------------------------------------------------------
  virtual ApiResult get_health(HttpMethod method, std::string host, CookieJar cookies) = 0;
  virtual ApiResult get_status(HttpMethod method, std::string host, CookieJar cookies,
                               CallerIdentity caller) = 0;
  virtual ApiResult list_printers(HttpMethod method, std::string host, CookieJar cookies,
                                  CallerIdentity caller) = 0;
  // `printer` is the percent-decoded path segment.
  virtual ApiResult get_printer_capabilities(HttpMethod method, std::string host, CookieJar cookies,
                                             CallerIdentity caller, std::string printer) = 0;
  virtual ApiResult update_settings(HttpMethod method, std::string host, CookieJar cookies,
                                    CallerIdentity caller, SettingsPatch body) = 0;
  virtual ApiResult stream_events(HttpMethod method, std::string host, CookieJar cookies,
                                  CallerIdentity caller) = 0;
  virtual ApiResult get_update_status(HttpMethod method, std::string host, CookieJar cookies,
                                      CallerIdentity caller) = 0;
  virtual ApiResult install_update(HttpMethod method, std::string host, CookieJar cookies,
                                   CallerIdentity caller, VivoUpdateInstallRequest body) = 0;

  // --- Caller identity and the common error answer ----------------------
  // `name` is "orvane_pair" or "orvane_admin". Never fails.
  virtual Awaitable<std::optional<CallerIdentity>> caller_from_cookie(const CookieJar& cookies,
                                                                      std::string_view name) = 0;
  // `name` is "authorization". Never fails.
  virtual Awaitable<std::optional<CallerIdentity>> caller_from_bearer(const HeaderMap& headers,
                                                                      std::string_view name) = 0;
  // The server's public address as configured (a URL), when one is set: its
  // pages may change state with a cookie as the server's own do. Never fails.
  virtual Awaitable<std::optional<std::string>> public_address() = 0;
  // Logs the error ("request failed", inside the operation's span `span`)
  // and builds the 500 answer; an error when building it fails (the layer
  // then answers 500 with an empty body).
  virtual Awaitable<Result<HttpResponse>> internal_error_response(HttpMethod method,
                                                                  std::string host,
                                                                  CookieJar cookies, Error error,
                                                                  std::string_view span) = 0;
};

}  // namespace orvane::vivo
