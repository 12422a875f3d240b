// The interface between the HTTP operation layer and the implementation of
// the operations: one asynchronous method per operation id, the two caller
// identity lookups and the common error answer.
//
// Every operation method receives the call (the caller, the Host header's
// text and the cookies), then the path parameters, the query record and the
// body, as far as the operation has them. It answers one of its response
// variants, or fails: a refusal, which the layer writes as the JSON error
// body, or an unexpected error, which it hands to `internal_error_response`.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/failure.hpp"
#include "common/uuid.hpp"
#include "vivo/call.hpp"
#include "vivo/caller_identity.hpp"
#include "vivo/http_types.hpp"
#include "vivo/models/query_models.hpp"
#include "vivo/models/request_models.hpp"
#include "vivo/multipart.hpp"
#include "vivo/response.hpp"

namespace orvane::vivo {

template <class T>
using Awaitable = boost::asio::awaitable<T>;
using ApiResult = Awaitable<Result<ApiResponse, Failure>>;

class VivoApi {
 public:
  virtual ~VivoApi() = default;

  // --- Access and pairing: administrator --------------------------------
  virtual ApiResult list_devices(Call call) = 0;
  virtual ApiResult revoke_device(Call call, Uuid device_id) = 0;
  virtual ApiResult update_device(Call call, Uuid device_id, DevicePatch body) = 0;
  virtual ApiResult get_current_admin(Call call) = 0;
  virtual ApiResult change_admin_password(Call call, AdminPasswordChangeRequest body) = 0;
  virtual ApiResult delete_admin_session(Call call) = 0;
  virtual ApiResult create_admin_session(Call call, AdminLoginRequest body) = 0;
  virtual ApiResult initialize_admin(Call call, SetupRequest body) = 0;
  virtual ApiResult get_setup_status(Call call) = 0;

  // --- Access and pairing: devices and invitations ----------------------
  virtual ApiResult unpair_current_device(Call call) = 0;
  virtual ApiResult report_device(Call call, DeviceReport body) = 0;
  // `body` is nothing when the JSON body is null.
  virtual ApiResult create_invitation(Call call, std::optional<InvitationCreateRequest> body) = 0;
  virtual ApiResult exchange_invitation(Call call, InvitationExchangeRequest body) = 0;
  virtual ApiResult get_pairing_link(Call call, PairingLinkQuery query) = 0;
  virtual ApiResult get_pairing_qr(Call call, PairingLinkQuery query) = 0;
  virtual ApiResult pair_browser(Call call, PairBrowserQuery query) = 0;

  // --- Jobs --------------------------------------------------------------
  virtual ApiResult list_jobs(Call call, ListJobsQuery query) = 0;
  virtual ApiResult get_job(Call call, Uuid job_id) = 0;
  virtual ApiResult delete_job(Call call, Uuid job_id) = 0;
  virtual ApiResult rename_job(Call call, Uuid job_id, JobRenameRequest body) = 0;
  virtual ApiResult cancel_job(Call call, Uuid job_id) = 0;
  virtual ApiResult download_job_file(Call call, Uuid job_id) = 0;
  virtual ApiResult retry_job(Call call, Uuid job_id) = 0;
  // The multipart methods consume the reader; whatever they leave unread is
  // discarded with the connection.
  virtual ApiResult convert_document_preview(Call call, MultipartReader& body) = 0;
  virtual ApiResult upload_files(Call call, MultipartReader& body) = 0;
  virtual ApiResult upload_prepared_files(Call call, MultipartReader& body) = 0;
  virtual ApiResult get_share_target(Call call) = 0;
  virtual ApiResult post_share_target(Call call, MultipartReader& body) = 0;

  // --- System --------------------------------------------------------------
  virtual ApiResult get_health(Call call) = 0;
  virtual ApiResult get_status(Call call) = 0;
  virtual ApiResult list_printers(Call call) = 0;
  // `printer` is the percent-decoded path segment.
  virtual ApiResult get_printer_capabilities(Call call, std::string printer) = 0;
  virtual ApiResult update_settings(Call call, SettingsPatch body) = 0;
  virtual ApiResult stream_events(Call call) = 0;
  virtual ApiResult get_update_status(Call call) = 0;
  virtual ApiResult install_update(Call call, VivoUpdateInstallRequest body) = 0;

  // --- Caller identity and the common error answer ----------------------
  // `name` is "orvane_pair" or "orvane_admin". None when the credential is
  // missing or names nobody; an error when it could not be checked (the
  // layer then answers with internal_error_response, never 401).
  virtual Awaitable<Result<std::optional<CallerIdentity>>> caller_from_cookie(
      const CookieJar& cookies, std::string_view name) = 0;
  // `name` is "authorization". As caller_from_cookie.
  virtual Awaitable<Result<std::optional<CallerIdentity>>> caller_from_bearer(
      const HeaderMap& headers, std::string_view name) = 0;
  // The server's public address as configured (a URL), when one is set: its
  // pages may change state with a cookie as the server's own do. Never fails.
  virtual Awaitable<std::optional<std::string>> public_address() = 0;
  // Logs the error ("request failed", inside the operation's span `span`)
  // and builds its answer (500, or what the error's kind calls for); an
  // error when building it fails (the layer then answers 500 with an empty
  // body).
  virtual Awaitable<Result<HttpResponse>> internal_error_response(Error error,
                                                                  std::string_view span) = 0;
};

}  // namespace orvane::vivo
