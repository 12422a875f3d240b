#include "vivo/operations.hpp"

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "vivo/extract.hpp"
#include "vivo/models/error_response.hpp"
#include "vivo/models/header_value.hpp"
#include "vivo/models/query_models.hpp"
#include "vivo/models/request_models.hpp"
#include "vivo/models/validation.hpp"
#include "vivo/request_origin.hpp"
#include "vivo/write_response.hpp"

namespace orvane::vivo {
namespace {

namespace asio = boost::asio;

// ---------------------------------------------------------------------------
// Parameter kinds

struct NoParam {};
struct NoQuery {};
struct NoJson {};
struct Multipart {
  std::string boundary;
};

// What the `VivoApi` method receives for a body kind.
template <class B>
struct BodyArgOf {
  using type = B;
};
template <>
struct BodyArgOf<Multipart> {
  using type = MultipartReader;
};
template <class B>
using BodyArg = typename BodyArgOf<B>::type;

// The parts every method receives first.
struct Common {
  HttpMethod method;
  std::string host;
  CookieJar cookies;
};

using Caller = std::optional<CallerIdentity>;

template <class P, class Q, class B>
struct Spec {
  using Path = P;
  using Query = Q;
  using Body = B;
  std::string_view id;
  unsigned credentials;
  // Null for operations without rules (their validation step passes).
  ValidationErrors (*validate)(const P&, const Q&, const B&);
  ApiResult (*call)(VivoApi&, Common&, const Caller&, P&, Q&, BodyArg<B>&);
  // An operation without credentials whose answer hands one out (a session
  // cookie, a device token).
  bool hands_out_credential = false;
};

// ---------------------------------------------------------------------------
// Extraction per kind

template <class P>
Result<P, HttpResponse> extract_path(const std::vector<std::string_view>& raw) {
  if constexpr (std::is_same_v<P, NoParam>) {
    return NoParam{};
  } else if constexpr (std::is_same_v<P, Uuid>) {
    return extract_uuid_param(raw.at(0));
  } else {
    static_assert(std::is_same_v<P, std::string>);
    return extract_text_param("printer", raw.at(0));
  }
}

template <class Q>
Result<Q, HttpResponse> extract_query(std::string_view raw) {
  auto refuse = [](const Error& e) {
    return HttpResponse::text(400, "Failed to deserialize query string: " + e.message());
  };
  if constexpr (std::is_same_v<Q, NoQuery>) {
    return NoQuery{};
  } else {
    auto decoded = [&] {
      if constexpr (std::is_same_v<Q, ListJobsQuery>) return decode_list_jobs_query(raw);
      if constexpr (std::is_same_v<Q, PairingLinkQuery>) return decode_pairing_link_query(raw);
      if constexpr (std::is_same_v<Q, PairBrowserQuery>) return decode_pair_browser_query(raw);
    }();
    if (!decoded) return refuse(decoded.error());
    return std::move(decoded).value();
  }
}

template <class B>
Result<B, BodyError> decode_json(std::string_view text) {
  if constexpr (std::is_same_v<B, JobRenameRequest>) return decode_job_rename_request(text);
  if constexpr (std::is_same_v<B, SettingsPatch>) return decode_settings_patch(text);
  if constexpr (std::is_same_v<B, SetupRequest>) return decode_setup_request(text);
  if constexpr (std::is_same_v<B, DevicePatch>) return decode_device_patch(text);
  if constexpr (std::is_same_v<B, DeviceReport>) return decode_device_report(text);
  if constexpr (std::is_same_v<B, VivoUpdateInstallRequest>) {
    return decode_vivo_update_install_request(text);
  }
  if constexpr (std::is_same_v<B, std::optional<InvitationCreateRequest>>) {
    return decode_invitation_create_request(text);
  }
  if constexpr (std::is_same_v<B, InvitationExchangeRequest>) {
    return decode_invitation_exchange_request(text);
  }
  if constexpr (std::is_same_v<B, AdminLoginRequest>) return decode_admin_login_request(text);
  if constexpr (std::is_same_v<B, AdminPasswordChangeRequest>) {
    return decode_admin_password_change_request(text);
  }
}

template <class B>
asio::awaitable<Result<B, HttpResponse>> extract_body(const RouterOptions& options,
                                                      Request& request) {
  if constexpr (std::is_same_v<B, NoJson>) {
    co_return NoJson{};
  } else if constexpr (std::is_same_v<B, Multipart>) {
    ORVANE_CO_TRY(std::string boundary, extract_multipart_boundary(request.headers));
    co_return Multipart{std::move(boundary)};
  } else {
    ORVANE_CO_TRY(const std::string text,
                  co_await extract_json_text(request, options.json_body_limit));
    // Decoding costs in proportion to the body: on the blocking pool, never
    // on the thread that serves the connection and others beside it.
    auto decode = [&text] { return decode_json<B>(text); };
    auto decoded = co_await run_blocking(options.blocking, decode);
    if (!decoded) {
      const BodyError& e = decoded.error();
      co_return HttpResponse::text(static_cast<unsigned>(e.http_status()), e.rejection_text());
    }
    co_return std::move(decoded).value();
  }
}

// ---------------------------------------------------------------------------
// The common steps

// The caller, and whether a cookie named it.
struct Established {
  Caller caller;
  bool by_cookie = false;
};

// Establishes the caller: every accepted lookup runs, in the fixed order;
// the first identity found wins.
asio::awaitable<Established> establish_caller(VivoApi& api, unsigned credentials,
                                              const CookieJar& cookies, const HeaderMap& headers) {
  Established found;
  if (credentials & pair_cookie) {
    auto who = co_await api.caller_from_cookie(cookies, "orvane_pair");
    if (!found.caller && who) found = {who, true};
  }
  if (credentials & admin_cookie) {
    auto who = co_await api.caller_from_cookie(cookies, "orvane_admin");
    if (!found.caller && who) found = {who, true};
  }
  if (credentials & bearer) {
    auto who = co_await api.caller_from_bearer(headers, "authorization");
    if (!found.caller && who) found = {who, false};
  }
  co_return found;
}

// Whether a request that changes state with a cookie may go on: its Origin
// headers must name this server, as the request reached it or at its public
// address (read only when needed).
asio::awaitable<bool> origin_allowed(VivoApi& api, const HeaderMap& headers,
                                     std::string_view host) {
  const std::optional<std::string> own = own_origin(host);
  if (origins_allowed(headers, own, std::nullopt)) co_return true;
  std::optional<std::string> public_origin;
  if (auto address = co_await api.public_address()) public_origin = origin_of(*address);
  co_return origins_allowed(headers, own, public_origin);
}

template <const auto& S>
asio::awaitable<HttpResponse> answer_operation(const RouterOptions& options, Request& request,
                                               const std::vector<std::string_view>& raw_params) {
  using SpecT = std::remove_cvref_t<decltype(S)>;
  using P = typename SpecT::Path;
  using Q = typename SpecT::Query;
  using B = typename SpecT::Body;

  // 1. Extraction, in order; the first part that cannot be taken answers.
  Common common{request.method, {}, {}};
  ORVANE_CO_TRY(common.host, extract_host(request.headers));
  common.cookies = CookieJar::from_headers(request.headers);
  ORVANE_CO_TRY(P path, extract_path<P>(raw_params));
  ORVANE_CO_TRY(Q query, extract_query<Q>(query_of(request.target)));
  ORVANE_CO_TRY(B body, co_await extract_body<B>(options, request));

  // 2. Everything below runs in the operation's span (INFO on the layer's own
  // target): lines show it only while the filter lets that span through.
  const std::string_view span =
      log::enabled(log::Level::info, log::HTTP) ? std::string_view(S.id) : std::string_view();
  VivoApi& api = *options.api;

  // 3. The caller.
  Caller caller;
  if (S.credentials != NO_CREDENTIAL) {
    Established found =
        co_await establish_caller(api, S.credentials, common.cookies, request.headers);
    if (!found.caller) co_return HttpResponse::plain(401);
    caller = std::move(found.caller);
    // A cookie comes with requests from any page the browser shows: one that
    // changes state must come from this server's own pages.
    if (found.by_cookie && changes_state(request.method) &&
        !co_await origin_allowed(api, request.headers, common.host)) {
      ApiResponse refused = ApiResponse::json(
          403, make_error_response(std::string(FOREIGN_ORIGIN_MESSAGE)), serialize_error_response);
      co_return co_await write_api_response(options, std::move(refused), span);
    }
  }

  // 4. Validation on the blocking pool, for every operation: one without
  // rules passes, after the same hop.
  std::optional<ValidationErrors> errors;
  std::string failure;
  try {
    errors = co_await run_blocking(options.blocking, [&] {
      return S.validate != nullptr ? S.validate(path, query, body) : ValidationErrors{};
    });
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!errors) {
    log::write(log::Level::error, log::HTTP, "", {{"error", failure}}, span);
    co_return HttpResponse::plain(500);
  }
  if (!errors->empty()) co_return HttpResponse::plain(400, errors->to_text());

  // 5. The method.
  std::optional<Result<ApiResponse>> result;
  std::string thrown;
  try {
    if constexpr (std::is_same_v<B, Multipart>) {
      MultipartReader reader(*request.body, body.boundary);
      result.emplace(co_await S.call(api, common, caller, path, query, reader));
    } else {
      result.emplace(co_await S.call(api, common, caller, path, query, body));
    }
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  if (!result) result.emplace(Error(fmt::format("operation {} failed: {}", S.id, thrown)));

  // 6. An unexpected error: the common error answer.
  if (!result->ok()) {
    std::optional<Result<HttpResponse>> answer;
    try {
      answer.emplace(co_await api.internal_error_response(common.method, common.host,
                                                          common.cookies, result->error(), span));
    } catch (const std::exception&) {
    }
    if (!answer || !answer->ok()) co_return HttpResponse::plain(500);
    co_return std::move(*answer).value();
  }

  // 7. and 8. The response variant.
  co_return co_await write_api_response(options, std::move(*result).value(), span);
}

// Every answer of an operation that needs or hands out a credential is for
// its caller alone: no cache keeps it (an event stream keeps its own rule).
template <const auto& S>
asio::awaitable<HttpResponse> run_operation(const RouterOptions& options, Request& request,
                                            const std::vector<std::string_view>& raw_params) {
  HttpResponse answer = co_await answer_operation<S>(options, request, raw_params);
  if ((S.credentials != NO_CREDENTIAL || S.hands_out_credential) &&
      !answer.header("cache-control")) {
    answer.set_header("cache-control", "no-store");
  }
  co_return answer;
}

// ---------------------------------------------------------------------------
// The operations

using Uid = Uuid;
using Text = std::string;

#define ORVANE_CALL(op, ...)                                                  \
  [](auto& api, auto& c, auto& who, auto& p, auto& q, auto& b) -> ApiResult { \
    (void)who, (void)p, (void)q, (void)b;                                     \
    return api.op(c.method, c.host, c.cookies __VA_OPT__(, ) __VA_ARGS__);    \
  }

constexpr Spec<NoParam, NoQuery, NoJson> LIST_DEVICES{"list_devices", admin_cookie, nullptr,
                                                      ORVANE_CALL(list_devices, *who)};
constexpr Spec<Uid, NoQuery, NoJson> REVOKE_DEVICE{"revoke_device", admin_cookie, nullptr,
                                                   ORVANE_CALL(revoke_device, *who, p)};
constexpr Spec<Uid, NoQuery, DevicePatch> UPDATE_DEVICE{
    "update_device", admin_cookie,
    [](const Uid&, const NoQuery&, const DevicePatch& b) { return update_device_validation(b); },
    ORVANE_CALL(update_device, *who, p, std::move(b))};
constexpr Spec<NoParam, NoQuery, NoJson> GET_CURRENT_ADMIN{
    "get_current_admin", admin_cookie, nullptr, ORVANE_CALL(get_current_admin, *who)};
constexpr Spec<NoParam, NoQuery, AdminPasswordChangeRequest> CHANGE_ADMIN_PASSWORD{
    "change_admin_password", admin_cookie,
    [](const NoParam&, const NoQuery&, const AdminPasswordChangeRequest& b) {
      return change_admin_password_validation(b);
    },
    ORVANE_CALL(change_admin_password, *who, std::move(b))};
constexpr Spec<NoParam, NoQuery, NoJson> DELETE_ADMIN_SESSION{
    "delete_admin_session", admin_cookie, nullptr, ORVANE_CALL(delete_admin_session, *who)};
constexpr Spec<NoParam, NoQuery, AdminLoginRequest> CREATE_ADMIN_SESSION{
    "create_admin_session", NO_CREDENTIAL,
    [](const NoParam&, const NoQuery&, const AdminLoginRequest& b) {
      return create_admin_session_validation(b);
    },
    ORVANE_CALL(create_admin_session, std::move(b)), true};
constexpr Spec<NoParam, NoQuery, NoJson> GET_UPDATE_STATUS{
    "get_update_status", admin_cookie, nullptr, ORVANE_CALL(get_update_status, *who)};
constexpr Spec<NoParam, NoQuery, VivoUpdateInstallRequest> INSTALL_UPDATE{
    "install_update", admin_cookie,
    [](const NoParam&, const NoQuery&, const VivoUpdateInstallRequest& b) {
      return install_update_validation(b);
    },
    ORVANE_CALL(install_update, *who, std::move(b))};
constexpr Spec<NoParam, NoQuery, NoJson> UNPAIR_CURRENT_DEVICE{
    "unpair_current_device", bearer, nullptr, ORVANE_CALL(unpair_current_device, *who)};
constexpr Spec<NoParam, NoQuery, DeviceReport> REPORT_DEVICE{
    "report_device", bearer,
    [](const NoParam&, const NoQuery&, const DeviceReport& b) {
      return report_device_validation(b);
    },
    ORVANE_CALL(report_device, *who, std::move(b))};
constexpr Spec<NoParam, NoQuery, NoJson> STREAM_EVENTS{"stream_events", ANY_CREDENTIAL, nullptr,
                                                       ORVANE_CALL(stream_events, *who)};
constexpr Spec<NoParam, NoQuery, std::optional<InvitationCreateRequest>> CREATE_INVITATION{
    "create_invitation", ANY_CREDENTIAL,
    [](const NoParam&, const NoQuery&, const std::optional<InvitationCreateRequest>& b) {
      return create_invitation_validation(b);
    },
    ORVANE_CALL(create_invitation, *who, std::move(b))};
constexpr Spec<NoParam, NoQuery, InvitationExchangeRequest> EXCHANGE_INVITATION{
    "exchange_invitation", NO_CREDENTIAL,
    [](const NoParam&, const NoQuery&, const InvitationExchangeRequest& b) {
      return exchange_invitation_validation(b);
    },
    ORVANE_CALL(exchange_invitation, std::move(b)), true};
constexpr Spec<NoParam, ListJobsQuery, NoJson> LIST_JOBS{
    "list_jobs", ANY_CREDENTIAL,
    [](const NoParam&, const ListJobsQuery& q, const NoJson&) { return list_jobs_validation(q); },
    ORVANE_CALL(list_jobs, *who, std::move(q))};
constexpr Spec<Uid, NoQuery, NoJson> DELETE_JOB{"delete_job", admin_cookie, nullptr,
                                                ORVANE_CALL(delete_job, *who, p)};
constexpr Spec<Uid, NoQuery, NoJson> GET_JOB{"get_job", ANY_CREDENTIAL, nullptr,
                                             ORVANE_CALL(get_job, *who, p)};
constexpr Spec<Uid, NoQuery, JobRenameRequest> RENAME_JOB{
    "rename_job", ANY_CREDENTIAL,
    [](const Uid&, const NoQuery&, const JobRenameRequest& b) { return rename_job_validation(b); },
    ORVANE_CALL(rename_job, *who, p, std::move(b))};
constexpr Spec<Uid, NoQuery, NoJson> CANCEL_JOB{"cancel_job", ANY_CREDENTIAL, nullptr,
                                                ORVANE_CALL(cancel_job, *who, p)};
constexpr Spec<Uid, NoQuery, NoJson> DOWNLOAD_JOB_FILE{"download_job_file", ANY_CREDENTIAL, nullptr,
                                                       ORVANE_CALL(download_job_file, *who, p)};
constexpr Spec<Uid, NoQuery, NoJson> RETRY_JOB{"retry_job", ANY_CREDENTIAL, nullptr,
                                               ORVANE_CALL(retry_job, *who, p)};
constexpr Spec<NoParam, PairingLinkQuery, NoJson> GET_PAIRING_LINK{
    "get_pairing_link", ANY_CREDENTIAL, nullptr, ORVANE_CALL(get_pairing_link, *who, std::move(q))};
constexpr Spec<NoParam, PairingLinkQuery, NoJson> GET_PAIRING_QR{
    "get_pairing_qr", ANY_CREDENTIAL, nullptr, ORVANE_CALL(get_pairing_qr, *who, std::move(q))};
constexpr Spec<NoParam, NoQuery, Multipart> CONVERT_DOCUMENT_PREVIEW{
    "convert_document_preview", ANY_CREDENTIAL, nullptr,
    ORVANE_CALL(convert_document_preview, *who, b)};
constexpr Spec<NoParam, NoQuery, NoJson> LIST_PRINTERS{"list_printers", ANY_CREDENTIAL, nullptr,
                                                       ORVANE_CALL(list_printers, *who)};
constexpr Spec<Text, NoQuery, NoJson> GET_PRINTER_CAPABILITIES{
    "get_printer_capabilities", ANY_CREDENTIAL,
    [](const Text& printer, const NoQuery&, const NoJson&) {
      return get_printer_capabilities_validation(printer);
    },
    ORVANE_CALL(get_printer_capabilities, *who, p)};
constexpr Spec<NoParam, NoQuery, SettingsPatch> UPDATE_SETTINGS{
    "update_settings", ANY_CREDENTIAL,
    [](const NoParam&, const NoQuery&, const SettingsPatch& b) {
      return update_settings_validation(b);
    },
    ORVANE_CALL(update_settings, *who, std::move(b))};
constexpr Spec<NoParam, NoQuery, SetupRequest> INITIALIZE_ADMIN{
    "initialize_admin", NO_CREDENTIAL,
    [](const NoParam&, const NoQuery&, const SetupRequest& b) {
      return initialize_admin_validation(b);
    },
    ORVANE_CALL(initialize_admin, std::move(b)), true};
constexpr Spec<NoParam, NoQuery, NoJson> GET_SETUP_STATUS{"get_setup_status", NO_CREDENTIAL,
                                                          nullptr, ORVANE_CALL(get_setup_status)};
constexpr Spec<NoParam, NoQuery, NoJson> GET_STATUS{"get_status", ANY_CREDENTIAL, nullptr,
                                                    ORVANE_CALL(get_status, *who)};
constexpr Spec<NoParam, NoQuery, Multipart> UPLOAD_FILES{"upload_files", ANY_CREDENTIAL, nullptr,
                                                         ORVANE_CALL(upload_files, *who, b)};
constexpr Spec<NoParam, NoQuery, Multipart> UPLOAD_PREPARED_FILES{
    "upload_prepared_files", ANY_CREDENTIAL, nullptr, ORVANE_CALL(upload_prepared_files, *who, b)};
constexpr Spec<NoParam, NoQuery, NoJson> GET_HEALTH{"get_health", NO_CREDENTIAL, nullptr,
                                                    ORVANE_CALL(get_health)};
constexpr Spec<NoParam, PairBrowserQuery, NoJson> PAIR_BROWSER{
    "pair_browser", NO_CREDENTIAL, nullptr, ORVANE_CALL(pair_browser, std::move(q)), true};
constexpr Spec<NoParam, NoQuery, NoJson> GET_SHARE_TARGET{"get_share_target", NO_CREDENTIAL,
                                                          nullptr, ORVANE_CALL(get_share_target)};
constexpr Spec<NoParam, NoQuery, Multipart> POST_SHARE_TARGET{
    "post_share_target", ANY_CREDENTIAL, nullptr, ORVANE_CALL(post_share_target, *who, b)};

#undef ORVANE_CALL

template <const auto& S>
constexpr Operation bind(HttpMethod method, std::string_view path) {
  return Operation{S.id, method, path, S.credentials, &run_operation<S>};
}

using M = HttpMethod;

// The route table, in the order of its paths.
const Operation OPERATIONS[] = {
    bind<LIST_DEVICES>(M::get, "/api/admin/devices"),
    bind<REVOKE_DEVICE>(M::delete_, "/api/admin/devices/{device_id}"),
    bind<UPDATE_DEVICE>(M::patch, "/api/admin/devices/{device_id}"),
    bind<GET_CURRENT_ADMIN>(M::get, "/api/admin/me"),
    bind<CHANGE_ADMIN_PASSWORD>(M::put, "/api/admin/password"),
    bind<DELETE_ADMIN_SESSION>(M::delete_, "/api/admin/session"),
    bind<CREATE_ADMIN_SESSION>(M::post, "/api/admin/session"),
    bind<GET_UPDATE_STATUS>(M::get, "/api/admin/update"),
    bind<INSTALL_UPDATE>(M::post, "/api/admin/update/install"),
    bind<UNPAIR_CURRENT_DEVICE>(M::delete_, "/api/device"),
    bind<REPORT_DEVICE>(M::patch, "/api/device"),
    bind<STREAM_EVENTS>(M::get, "/api/events"),
    bind<CREATE_INVITATION>(M::post, "/api/invitations"),
    bind<EXCHANGE_INVITATION>(M::post, "/api/invitations/exchange"),
    bind<LIST_JOBS>(M::get, "/api/jobs"),
    bind<DELETE_JOB>(M::delete_, "/api/jobs/{job_id}"),
    bind<GET_JOB>(M::get, "/api/jobs/{job_id}"),
    bind<RENAME_JOB>(M::patch, "/api/jobs/{job_id}"),
    bind<CANCEL_JOB>(M::post, "/api/jobs/{job_id}/cancel"),
    bind<DOWNLOAD_JOB_FILE>(M::get, "/api/jobs/{job_id}/file"),
    bind<RETRY_JOB>(M::post, "/api/jobs/{job_id}/print"),
    bind<GET_PAIRING_LINK>(M::get, "/api/pairing-link"),
    bind<GET_PAIRING_QR>(M::get, "/api/pairing-qr"),
    bind<CONVERT_DOCUMENT_PREVIEW>(M::post, "/api/preview"),
    bind<LIST_PRINTERS>(M::get, "/api/printers"),
    bind<GET_PRINTER_CAPABILITIES>(M::get, "/api/printers/{printer}/capabilities"),
    bind<UPDATE_SETTINGS>(M::patch, "/api/settings"),
    bind<INITIALIZE_ADMIN>(M::post, "/api/setup"),
    bind<GET_SETUP_STATUS>(M::get, "/api/setup/status"),
    bind<GET_STATUS>(M::get, "/api/status"),
    bind<UPLOAD_FILES>(M::post, "/api/upload"),
    bind<UPLOAD_PREPARED_FILES>(M::post, "/api/upload-prepared"),
    bind<GET_HEALTH>(M::get, "/healthz"),
    bind<PAIR_BROWSER>(M::get, "/pair"),
    bind<GET_SHARE_TARGET>(M::get, "/share-target"),
    bind<POST_SHARE_TARGET>(M::post, "/share-target"),
};

}  // namespace

std::span<const Operation> operations() { return OPERATIONS; }

}  // namespace orvane::vivo
