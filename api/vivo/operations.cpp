/*
 * Holds the API's route table and the one sequence of steps by which its operations are answered.
 * A typed row names the kinds of path, query and body an operation takes, and operation() wraps it
 * into an entry of one common type, which operations() hands out. When an entry runs,
 * run_operation() calls answer_operation(), which extracts the request's parts, establishes the
 * caller, validates, calls the `VivoApi` method and writes its result. A refusal at one step ends
 * the sequence, so the method sees only input that passed the steps before it.
 */
#include "vivo/operations.hpp"

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
// NoQuery and NoJson mark operations that take no query or no body. Extraction answers them
// without looking at the request, so a query or body sent anyway is not checked here.
struct NoQuery {};
struct NoJson {};
// Extraction takes only the boundary. The form itself stays unread until answer_operation() builds
// a MultipartReader on the request's body.
struct Multipart {
  std::string boundary;
};

// What the `VivoApi` method receives for a body kind.
template <class B>
struct BodyArgOf {
  using type = B;
};
// For a form the method gets a reader in place of the extracted boundary; for the other kinds it
// gets the extracted value itself.
template <>
struct BodyArgOf<Multipart> {
  using type = MultipartReader;
};
template <class B>
using BodyArg = typename BodyArgOf<B>::type;

// The row of one operation in the table: its route, the credentials it
// accepts, its validation rules and the `VivoApi` method it calls.
template <class P, class Q, class B>
struct Row {
  std::string_view id;
  HttpMethod method;
  std::string_view path;
  // Bit flags, tested one by one in establish_caller(). With NO_CREDENTIAL the whole caller step
  // is skipped, and the method gets a Call whose caller was never set.
  unsigned credentials;
  // Null for operations without rules (their validation step passes).
  ValidationErrors (*validate)(const P&, const Q&, const B&);
  // A plain function pointer, so the table's lambdas must not capture anything. Path, query and a
  // JSON body arrive as references to values that answer_operation() holds until the answer is
  // written, and the lambda may move out of them.
  ApiResult (*call)(VivoApi&, Call, P&, Q&, BodyArg<B>&);
  // An operation without credentials whose answer hands one out (a session
  // cookie, a device token).
  bool hands_out_credential = false;
};

// ---------------------------------------------------------------------------
// Extraction per kind

template <class P>
Result<P, Failure> extract_path(const std::vector<std::string_view>& raw) {
  if constexpr (std::is_same_v<P, NoParam>) {
    return NoParam{};
  } else if constexpr (std::is_same_v<P, Uuid>) {
    // The first raw parameter is taken, so the path of such a row must hold a placeholder; at()
    // throws when there is none instead of reading past the vector.
    return extract_uuid_param(raw.at(0));
  } else {
    static_assert(std::is_same_v<P, std::string>);
    // The name can be fixed here because `printer` is the only text parameter in the table. A row
    // with another one would have to bring its own name.
    return extract_text_param("printer", raw.at(0));
  }
}

template <class Q>
Result<Q, Failure> extract_query(std::string_view raw) {
  auto refuse = [](const Error& e) {
    return plain_refusal(400, "Failed to deserialize query string: " + e.message());
  };
  if constexpr (std::is_same_v<Q, NoQuery>) {
    return NoQuery{};
  } else {
    // One branch remains per query type, and the lambda returns what that decoder returns. A query
    // type without a line here would leave it returning void, which does not compile.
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
  // Each instantiation keeps just the line of its own body type. A new JSON body type in the table
  // needs a line here too, because nothing after these lines returns a value.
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
asio::awaitable<Result<B, Failure>> extract_body(const RouterOptions& options, Request& request) {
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
      co_return plain_refusal(static_cast<unsigned>(e.http_status()), e.rejection_text());
    }
    co_return std::move(decoded).value();
  }
}

// ---------------------------------------------------------------------------
// The common steps

// What the extraction takes from the request for one operation.
template <class P, class Q, class B>
struct Parts {
  Call call;  // the caller comes later
  P path;
  Q query;
  B body;
};

// Extraction, in order: the Host header, the cookies, the path parameters,
// the query, the body. The first part that cannot be taken refuses.
template <class P, class Q, class B>
asio::awaitable<Result<Parts<P, Q, B>, Failure>> extract_parts(
    const RouterOptions& options, Request& request,
    const std::vector<std::string_view>& raw_params) {
  // The order decides which refusal a request with several faults gets: a malformed job id is
  // refused before the body is read. All of this comes before the caller is looked up, so a JSON
  // body that does not decode is answered as such even when the credential is missing as well.
  Call call;
  ORVANE_CO_TRY(call.host, extract_host(request.headers));
  call.cookies = CookieJar::from_headers(request.headers);
  call.descriptors = request.descriptors;
  ORVANE_CO_TRY(P path, extract_path<P>(raw_params));
  ORVANE_CO_TRY(Q query, extract_query<Q>(query_of(request.target)));
  ORVANE_CO_TRY(B body, co_await extract_body<B>(options, request));
  co_return Parts<P, Q, B>{std::move(call), std::move(path), std::move(query), std::move(body)};
}

// The caller, and whether a cookie named it; or the failure of the lookup
// that would have decided.
struct Established {
  // `caller` is set, or `unchecked` is set, or neither. Neither means that no accepted credential
  // named anybody, which is answered with 401. Both are never set together, because the first
  // result that fills one of them closes the choice.
  std::optional<CallerIdentity> caller;
  bool by_cookie = false;
  std::optional<Error> unchecked;
};

// Establishes the caller: every accepted lookup runs, in the fixed order;
// the first that finds an identity decides, unless one before it could not
// check its credential: that credential might have named the caller, who
// is then not known (never taken for nobody).
asio::awaitable<Established> establish_caller(VivoApi& api, unsigned credentials,
                                              const CookieJar& cookies, const HeaderMap& headers) {
  Established found;
  const auto take = [&found](Result<std::optional<CallerIdentity>> who, bool by_cookie) {
    // Once an identity or an error has settled the question, later results are dropped. When both
    // cookies are accepted and the pair cookie cannot be checked, `unchecked` stays set even if
    // the admin cookie then names a caller. A pair cookie that merely names nobody lets the admin
    // cookie decide.
    if (found.caller || found.unchecked) return;
    if (!who) {
      found.unchecked = std::move(who).error();
    } else if (*who) {
      found.caller = std::move(*who);
      found.by_cookie = by_cookie;
    }
  };
  if (credentials & pair_cookie)
    take(co_await api.caller_from_cookie(cookies, "orvane_pair"), true);
  if (credentials & admin_cookie) {
    take(co_await api.caller_from_cookie(cookies, "orvane_admin"), true);
  }
  // Only the flags leave a lookup out; an identity found earlier does not. The `false` records
  // that the caller did not come by cookie, which later exempts the request from the origin check.
  if (credentials & bearer) take(co_await api.caller_from_bearer(headers, "authorization"), false);
  co_return found;
}

// Whether a request that changes state with a cookie may go on: the
// browser's Sec-Fetch-Site decides when it sent one; else its Origin headers
// must name this server, as the request reached it, as a reverse proxy in
// front says the browser reached it, or at its public address (read only
// when needed).
asio::awaitable<bool> origin_allowed(VivoApi& api, const HeaderMap& headers,
                                     std::string_view host) {
  // A verdict from Sec-Fetch-Site, yes or no, is final. Only an empty optional leads on to the
  // Origin headers.
  if (const std::optional<bool> allowed = fetch_site_allows(headers)) co_return *allowed;
  std::vector<std::string> origins = forwarded_origins(headers, host);
  if (auto own = own_origin(host)) origins.push_back(std::move(*own));
  // The first comparison uses the origins that the request itself yields. Only when it fails is
  // the public address asked for, so most of the cost falls on requests that do not match.
  if (origins_allowed(headers, origins)) co_return true;
  auto address = co_await api.public_address();
  // Without an address, or with one that yields no origin below, there is nothing left to compare
  // with, and the request is refused.
  if (!address) co_return false;
  auto public_origin = origin_of(*address);
  if (!public_origin) co_return false;
  origins.push_back(std::move(*public_origin));
  co_return origins_allowed(headers, origins);
}

template <class P, class Q, class B>
asio::awaitable<HttpResponse> answer_operation(const Row<P, Q, B>& row,
                                               const RouterOptions& options, Request& request,
                                               const std::vector<std::string_view>& raw_params) {
  // Everything after the extraction runs in the operation's span (INFO on
  // the layer's own target): lines show it only while the filter lets that
  // span through.
  const std::string_view span =
      log::enabled(log::Level::info, log::HTTP) ? row.id : std::string_view();
  // `options.api` must point to an object that lives until the answer is written: the reference is
  // used across the waits below.
  VivoApi& api = *options.api;

  // Extraction.
  auto extracted = co_await extract_parts<P, Q, B>(options, request, raw_params);
  // The empty span fits the place of this failure: extraction runs before the operation's span
  // begins.
  if (!extracted) co_return co_await answer_failure(options, std::move(extracted).error(), {});
  Parts<P, Q, B>& parts = *extracted;

  // The caller.
  if (row.credentials != NO_CREDENTIAL) {
    Established found =
        co_await establish_caller(api, row.credentials, parts.call.cookies, request.headers);
    // Answered as an error and not with 401, which would tell a client whose credential may be
    // good that it has none.
    if (found.unchecked) {
      co_return co_await answer_failure(options, std::move(*found.unchecked), span);
    }
    if (!found.caller) co_return HttpResponse::plain(401);
    parts.call.caller = std::move(found.caller);
    // A cookie comes with requests from any page the browser shows: one that
    // changes state must come from this server's own pages.
    if (found.by_cookie && changes_state(request.method) &&
        !co_await origin_allowed(api, request.headers, parts.call.host)) {
      // Reached only when a cookie named the caller. A browser does not attach a bearer token to a
      // request of its own accord, so such callers skip the origin check.
      co_return co_await answer_failure(options, Refusal(403, FOREIGN_ORIGIN_MESSAGE), span);
    }
  }

  // Validation on the blocking pool, for every operation: one without rules
  // passes, after the same hop.
  std::optional<ValidationErrors> errors;
  // Filled in the handler and used after it. If `errors` is still unset after the try block,
  // validation threw; if it is set but holds no errors, validation passed.
  std::string failure;
  try {
    errors = co_await run_blocking(options.blocking, [&] {
      return row.validate != nullptr ? row.validate(parts.path, parts.query, parts.body)
                                     : ValidationErrors{};
    });
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!errors) {
    log::write(log::Level::error, log::HTTP, "", {{"error", failure}}, span);
    co_return HttpResponse::plain(500);
  }
  // This must stay ahead of the method's call: the table's lambdas move the body out of `parts`,
  // and the rules would then look at a value already emptied.
  if (!errors->empty()) co_return HttpResponse::plain(400, errors->to_text());

  // The method; an exception that escapes it is an unexpected error.
  std::optional<Result<ApiResponse, Failure>> result;
  // The message is copied out because co_await is not allowed inside a catch handler, and
  // answering a failure needs one. An exception not derived from std::exception is not caught here
  // and leaves the coroutine.
  std::string thrown;
  try {
    if constexpr (std::is_same_v<B, Multipart>) {
      // The reader lives only in this block, so the method has to be done with the form when its
      // result comes, and the response must not refer to the reader.
      MultipartReader reader(*request.body, parts.body.boundary);
      result.emplace(
          co_await row.call(api, std::move(parts.call), parts.path, parts.query, reader));
    } else {
      // Only `call` is given away here. The rest goes by reference, which holds across the
      // method's waits because `parts` belongs to this coroutine.
      result.emplace(
          co_await row.call(api, std::move(parts.call), parts.path, parts.query, parts.body));
    }
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  // No result means that the method threw. Turned into an Error that names the operation, it takes
  // the same way out as a failure the method returned.
  if (!result) result.emplace(Error(fmt::format("operation {} failed: {}", row.id, thrown)));

  // The answer: the response variant, or the failure.
  if (!result->ok()) co_return co_await answer_failure(options, std::move(*result).error(), span);
  co_return co_await write_api_response(options, std::move(*result).value(), span);
}

// Every answer of an operation that needs or hands out a credential is for
// its caller alone: no cache keeps it (an event stream keeps its own rule).
template <class P, class Q, class B>
asio::awaitable<HttpResponse> run_operation(Row<P, Q, B> row, const RouterOptions& options,
                                            Request& request,
                                            const std::vector<std::string_view>& raw_params) {
  // The answer is marked out here, around all the steps, so that the early returns, such as a 401
  // or a failed validation, are covered too.
  HttpResponse answer = co_await answer_operation(row, options, request, raw_params);
  // A `cache-control` already on the answer is kept. get_health has neither a credential nor the
  // flag and goes out as it is; pair_browser accepts no credential but has the flag, so its answer
  // gets `no-store`.
  if ((row.credentials != NO_CREDENTIAL || row.hands_out_credential) &&
      !answer.header("cache-control")) {
    answer.set_header("cache-control", "no-store");
  }
  co_return answer;
}

// The table's entry of a row.
template <class P, class Q, class B>
Operation operation(Row<P, Q, B> row) {
  // The lambda hides the row's types behind one handler signature. It holds the row by value,
  // since the parameter is gone once operation() returns. Options, request and raw parameters
  // remain references, which whoever runs the entry must keep alive until the returned awaitable
  // has finished.
  return Operation{row.id, row.method, row.path, row.credentials,
                   [row](const RouterOptions& options, Request& request,
                         const std::vector<std::string_view>& raw_params) {
                     return run_operation(row, options, request, raw_params);
                   }};
}

// ---------------------------------------------------------------------------
// The operations

using M = HttpMethod;
using Uid = Uuid;
using Text = std::string;

// The route table, in the order of its paths: one row per operation.
const std::vector<Operation>& operation_table() {
  // Built on the first call and kept from then on; C++ runs this initialisation once even when
  // several threads arrive together. Each lambda's parameters must fit the kinds named in its Row,
  // in the order path, query, body, or it does not convert to the row's function pointer. Those
  // that need none of the later parts take them as `auto&...`.
  static const std::vector<Operation> table = {
      operation(Row<NoParam, NoQuery, NoJson>{
          "list_devices", M::get, "/api/admin/devices", admin_cookie, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.list_devices(std::move(c)); }}),
      operation(Row<Uid, NoQuery, NoJson>{"revoke_device", M::delete_,
                                          "/api/admin/devices/{device_id}", admin_cookie, nullptr,
                                          [](VivoApi& api, Call c, Uid& id, auto&...) {
                                            // Extraction has already turned the parameter into a
                                            // UUID, so the operations that take nothing but an id
                                            // have no rules of their own.
                                            return api.revoke_device(std::move(c), id);
                                          }}),
      operation(Row<Uid, NoQuery, DevicePatch>{
          "update_device", M::patch, "/api/admin/devices/{device_id}", admin_cookie,
          [](const Uid&, const NoQuery&, const DevicePatch& b) {
            // The row's validator is given path, query and body whatever the rules look at; this
            // lambda drops what the validation function does not take.
            return update_device_validation(b);
          },
          [](VivoApi& api, Call c, Uid& id, NoQuery&, DevicePatch& b) {
            // The body can be moved because validation is over and nothing reads it after the
            // call.
            return api.update_device(std::move(c), id, std::move(b));
          }}),
      operation(Row<NoParam, NoQuery, NoJson>{
          "get_current_admin", M::get, "/api/admin/me", admin_cookie, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.get_current_admin(std::move(c)); }}),
      operation(Row<NoParam, NoQuery, AdminPasswordChangeRequest>{
          "change_admin_password", M::put, "/api/admin/password", admin_cookie,
          [](const NoParam&, const NoQuery&, const AdminPasswordChangeRequest& b) {
            return change_admin_password_validation(b);
          },
          [](VivoApi& api, Call c, NoParam&, NoQuery&, AdminPasswordChangeRequest& b) {
            // The admin cookie is the one credential accepted here, so a caller is always known by
            // cookie. A request that changes_state() counts as a change must therefore pass
            // origin_allowed() as well.
            return api.change_admin_password(std::move(c), std::move(b));
          }}),
      operation(Row<NoParam, NoQuery, NoJson>{
          "delete_admin_session",
          M::delete_, "/api/admin/session", admin_cookie, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.delete_admin_session(std::move(c)); }}),
      operation(Row<NoParam, NoQuery, AdminLoginRequest>{
          "create_admin_session", M::post, "/api/admin/session", NO_CREDENTIAL,
          [](const NoParam&, const NoQuery&, const AdminLoginRequest& b) {
            // With NO_CREDENTIAL there is no caller step and no origin check, so these rules are
            // the first test after extraction.
            return create_admin_session_validation(b);
          },
          [](VivoApi& api, Call c, NoParam&, NoQuery&, AdminLoginRequest& b) {
            // The `true` that follows this lambda sets `hands_out_credential`; without it the
            // answer would go out without `no-store`, as the row accepts no credential.
            return api.create_admin_session(std::move(c), std::move(b));
          },
          true}),
      operation(Row<NoParam, NoQuery, NoJson>{
          "get_update_status", M::get, "/api/admin/update", admin_cookie, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.get_update_status(std::move(c)); }}),
      operation(Row<NoParam, NoQuery, VivoUpdateInstallRequest>{
          "install_update", M::post, "/api/admin/update/install", admin_cookie,
          [](const NoParam&, const NoQuery&, const VivoUpdateInstallRequest& b) {
            return install_update_validation(b);
          },
          [](VivoApi& api, Call c, NoParam&, NoQuery&, VivoUpdateInstallRequest& b) {
            return api.install_update(std::move(c), std::move(b));
          }}),
      operation(Row<NoParam, NoQuery, NoJson>{
          "unpair_current_device", M::delete_, "/api/device", bearer, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.unpair_current_device(std::move(c)); }}),
      operation(Row<NoParam, NoQuery, DeviceReport>{
          "report_device", M::patch, "/api/device",
          bearer,
          [](const NoParam&, const NoQuery&, const DeviceReport& b) {
            return report_device_validation(b);
          },
          [](VivoApi& api, Call c, NoParam&, NoQuery&, DeviceReport& b) {
            // Only a bearer token is accepted, so the caller is never known by cookie and the
            // origin check does not run for this operation.
            return api.report_device(std::move(c), std::move(b));
          }}),
      operation(Row<NoParam, NoQuery, NoJson>{
          "stream_events", M::get, "/api/events", ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.stream_events(std::move(c)); }}),
      operation(Row<NoParam, NoQuery, std::optional<InvitationCreateRequest>>{
          "create_invitation", M::post, "/api/invitations", ANY_CREDENTIAL,
          [](const NoParam&, const NoQuery&, const std::optional<InvitationCreateRequest>& b) {
            // The optional is passed on as it is: the rules also run when it holds no value and
            // have to settle that case themselves.
            return create_invitation_validation(b);
          },
          [](VivoApi& api, Call c, NoParam&, NoQuery&, std::optional<InvitationCreateRequest>& b) {
            return api.create_invitation(std::move(c), std::move(b));
          }}),
      operation(Row<NoParam, NoQuery, InvitationExchangeRequest>{
          "exchange_invitation", M::post, "/api/invitations/exchange", NO_CREDENTIAL,
          [](const NoParam&, const NoQuery&, const InvitationExchangeRequest& b) {
            return exchange_invitation_validation(b);
          },
          [](VivoApi& api, Call c, NoParam&, NoQuery&, InvitationExchangeRequest& b) {
            return api.exchange_invitation(std::move(c), std::move(b));
          },
          true}),
      operation(Row<NoParam, ListJobsQuery, NoJson>{
          "list_jobs", M::get, "/api/jobs", ANY_CREDENTIAL,
          [](const NoParam&, const ListJobsQuery& q, const NoJson&) {
            // The only row whose rules look at the query. The other query types go to their
            // methods as decoded.
            return list_jobs_validation(q);
          },
          [](VivoApi& api, Call c, NoParam&, ListJobsQuery& q, NoJson&) {
            return api.list_jobs(std::move(c), std::move(q));
          }}),
      operation(Row<Uid, NoQuery, NoJson>{"delete_job", M::delete_, "/api/jobs/{job_id}",
                                          admin_cookie, nullptr,
                                          [](VivoApi& api, Call c, Uid& id, auto&...) {
                                            // Deleting a job takes the admin cookie, while the
                                            // other job operations accept ANY_CREDENTIAL.
                                            return api.delete_job(std::move(c), id);
                                          }}),
      operation(Row<Uid, NoQuery, NoJson>{
          "get_job", M::get, "/api/jobs/{job_id}", ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, Uid& id, auto&...) { return api.get_job(std::move(c), id); }}),
      operation(Row<Uid, NoQuery, JobRenameRequest>{
          "rename_job", M::patch, "/api/jobs/{job_id}", ANY_CREDENTIAL,
          [](const Uid&, const NoQuery&, const JobRenameRequest& b) {
            return rename_job_validation(b);
          },
          [](VivoApi& api, Call c, Uid& id, NoQuery&, JobRenameRequest& b) {
            return api.rename_job(std::move(c), id, std::move(b));
          }}),
      operation(Row<Uid, NoQuery, NoJson>{"cancel_job", M::post, "/api/jobs/{job_id}/cancel",
                                          ANY_CREDENTIAL, nullptr,
                                          [](VivoApi& api, Call c, Uid& id, auto&...) {
                                            return api.cancel_job(std::move(c), id);
                                          }}),
      operation(Row<Uid, NoQuery, NoJson>{"download_job_file", M::get, "/api/jobs/{job_id}/file",
                                          ANY_CREDENTIAL, nullptr,
                                          [](VivoApi& api, Call c, Uid& id, auto&...) {
                                            return api.download_job_file(std::move(c), id);
                                          }}),
      operation(Row<Uid, NoQuery, NoJson>{
          "retry_job", M::post, "/api/jobs/{job_id}/print", ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, Uid& id, auto&...) { return api.retry_job(std::move(c), id); }}),
      operation(Row<NoParam, PairingLinkQuery, NoJson>{
          "get_pairing_link", M::get, "/api/pairing-link", ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, NoParam&, PairingLinkQuery& q, NoJson&) {
            // get_pairing_qr takes the same query type, so a change to how it is decoded affects
            // both operations.
            return api.get_pairing_link(std::move(c), std::move(q));
          }}),
      operation(Row<NoParam, PairingLinkQuery, NoJson>{
          "get_pairing_qr", M::get, "/api/pairing-qr",
          ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, NoParam&, PairingLinkQuery& q, NoJson&) {
            return api.get_pairing_qr(std::move(c), std::move(q));
          }}),
      operation(Row<NoParam, NoQuery, Multipart>{
          "convert_document_preview", M::post, "/api/preview", ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, NoParam&, NoQuery&, MultipartReader& b) {
            // The reader is passed by reference because answer_operation() owns it. The rows that
            // take a form have no rules: its fields are not read before the method runs, so
            // checking them falls to the method.
            return api.convert_document_preview(std::move(c), b);
          }}),
      operation(Row<NoParam, NoQuery, NoJson>{
          "list_printers", M::get, "/api/printers", ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.list_printers(std::move(c)); }}),
      operation(
          Row<Text, NoQuery, NoJson>{"get_printer_capabilities", M::get,
                                     "/api/printers/{printer}/capabilities", ANY_CREDENTIAL,
                                     [](const Text& printer, const NoQuery&, const NoJson&) {
                                       // A text parameter, unlike an id, does not come out of
                                       // extraction as a type of its own, and its rules are
                                       // applied here.
                                       return get_printer_capabilities_validation(printer);
                                     },
                                     [](VivoApi& api, Call c, Text& printer, NoQuery&, NoJson&) {
                                       return api.get_printer_capabilities(std::move(c), printer);
                                     }}),
      operation(Row<NoParam, NoQuery, SettingsPatch>{
          "update_settings", M::patch, "/api/settings", ANY_CREDENTIAL,
          [](const NoParam&, const NoQuery&, const SettingsPatch& b) {
            return update_settings_validation(b);
          },
          [](VivoApi& api, Call c, NoParam&, NoQuery&, SettingsPatch& b) {
            return api.update_settings(std::move(c), std::move(b));
          }}),
      operation(Row<NoParam, NoQuery, SetupRequest>{
          "initialize_admin", M::post, "/api/setup", NO_CREDENTIAL,
          [](const NoParam&, const NoQuery&, const SetupRequest& b) {
            return initialize_admin_validation(b);
          },
          [](VivoApi& api, Call c, NoParam&, NoQuery&, SetupRequest& b) {
            return api.initialize_admin(std::move(c), std::move(b));
          },
          true}),
      operation(Row<NoParam, NoQuery, NoJson>{
          "get_setup_status", M::get, "/api/setup/status", NO_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.get_setup_status(std::move(c)); }}),
      operation(Row<NoParam, NoQuery, NoJson>{
          "get_status", M::get, "/api/status", ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.get_status(std::move(c)); }}),
      operation(Row<NoParam, NoQuery, Multipart>{
          "upload_files", M::post, "/api/upload", ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, NoParam&, NoQuery&, MultipartReader& b) {
            return api.upload_files(std::move(c), b);
          }}),
      operation(Row<NoParam, NoQuery, Multipart>{
          "upload_prepared_files", M::post, "/api/upload-prepared", ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, NoParam&, NoQuery&, MultipartReader& b) {
            return api.upload_prepared_files(std::move(c), b);
          }}),
      operation(Row<NoParam, NoQuery, NoJson>{
          "get_health", M::get, "/healthz", NO_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.get_health(std::move(c)); }}),
      operation(Row<NoParam, PairBrowserQuery, NoJson>{
          "pair_browser", M::get, "/pair", NO_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, NoParam&, PairBrowserQuery& q, NoJson&) {
            // Although this is a GET without credentials, its answer can hand one out; the flag
            // after this lambda keeps caches from storing it.
            return api.pair_browser(std::move(c), std::move(q));
          },
          true}),
      operation(Row<NoParam, NoQuery, NoJson>{
          "get_share_target", M::get, "/share-target", NO_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, auto&...) { return api.get_share_target(std::move(c)); }}),
      operation(Row<NoParam, NoQuery, Multipart>{
          "post_share_target", M::post, "/share-target", ANY_CREDENTIAL, nullptr,
          [](VivoApi& api, Call c, NoParam&, NoQuery&, MultipartReader& b) {
            // Shares its path with the GET row above and differs by method: this one needs a
            // caller, that one does not.
            return api.post_share_target(std::move(c), b);
          }}),
  };
  return table;
}

}  // namespace

// The span refers to the static table, so it stays valid after this call and may be kept.
std::span<const Operation> operations() { return operation_table(); }

}  // namespace orvane::vivo
