// A `VivoApi` for routing tests: every operation records that it was reached
// and answers 200 {"operation":"<id>","caller":"<who>"}. Credentials:
//   cookie orvane_pair "pair-a"      -> device A
//   cookie orvane_admin "session-x"  -> admin X
//   authorization "Bearer token-b"   -> device B
// Anything else names nobody. Every lookup is recorded.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/uuid.hpp"
#include "vivo/vivo_api.hpp"

namespace orvane::vivo::testing {

// Dereferences the parse result without a check, so it is meant for literals that are well-formed
// UUIDs.
inline Uuid uuid_of(const char* text) { return *parse_uuid(text); }
inline const Uuid DEVICE_A = uuid_of("aaaaaaaa-0000-4000-8000-000000000001");
inline const Uuid DEVICE_B = uuid_of("bbbbbbbb-0000-4000-8000-000000000002");
inline const Uuid ADMIN_X = uuid_of("cccccccc-0000-4000-8000-000000000003");

// Gives the caller as "none" or as the kind and id joined by a colon. The same text goes into the
// recorded call and the default answer, so a test can check either.
inline std::string describe(const std::optional<CallerIdentity>& who) {
  if (!who) return "none";
  return std::string(who->is_admin() ? "admin:" : "device:") + who->id.to_string();
}

class FakeVivoApi : public VivoApi {
 public:
  struct Reached {
    std::string operation;
    std::string caller;
    std::string detail;  // path parameter, query or body as text
  };

  // Returns a copy taken under the lock, so the result stays unchanged while further requests are
  // recorded.
  std::vector<Reached> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }
  // Forgets the recorded calls and lookups only. The hooks and the public address stay set.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    lookups_.clear();
  }

  // What every operation answers instead of the default (when set).
  std::function<Result<ApiResponse, Failure>(const std::string& operation)> answer;
  // What multipart operations do with their body (default: read it all).
  std::function<Awaitable<Result<ApiResponse, Failure>>(MultipartReader&)> multipart;

  // A credential "broken" cannot be checked (the store did not answer).
  Awaitable<Result<std::optional<CallerIdentity>>> caller_from_cookie(
      const CookieJar& cookies, std::string_view name) override {
    // Recorded before the cookie is looked at, so an attempt shows up even when the cookie is
    // missing. The entry contains the cookie name, for example "cookie:orvane_pair".
    record_lookup(std::string("cookie:") + std::string(name));
    auto value = cookies.get(name);
    // An empty optional is a successful lookup that found nobody. It is distinct from an Error,
    // which means the credential could not be checked.
    const std::optional<CallerIdentity> nobody;
    if (!value) co_return nobody;
    // Tested before the names, so this value fails under whichever cookie name is asked for.
    if (*value == "broken") co_return Error("store unavailable");
    if (name == "orvane_pair" && *value == "pair-a")
      co_return std::optional(CallerIdentity::device(DEVICE_A));
    // Device B can be named by cookie as well as by bearer token. Name and value must both match:
    // "pair-b" in the admin cookie names nobody.
    if (name == "orvane_pair" && *value == "pair-b")
      co_return std::optional(CallerIdentity::device(DEVICE_B));
    if (name == "orvane_admin" && *value == "session-x")
      co_return std::optional(CallerIdentity::admin(ADMIN_X));
    co_return nobody;
  }

  Awaitable<Result<std::optional<CallerIdentity>>> caller_from_bearer(
      const HeaderMap& headers, std::string_view name) override {
    record_lookup("bearer");
    auto value = headers.first(name);
    // The complete header value is compared, including the scheme and its case, so "bearer
    // token-b" names nobody.
    if (value && *value == "Bearer broken") co_return Error("store unavailable");
    if (value && *value == "Bearer token-b")
      co_return std::optional(CallerIdentity::device(DEVICE_B));
    co_return std::optional<CallerIdentity>();
  }

  // The public address public_address() gives (none by default).
  std::optional<std::string> public_url;

  Awaitable<std::optional<std::string>> public_address() override { co_return public_url; }

  // Both arguments are ignored, so the body and status are the same whatever error led here.
  Awaitable<Result<HttpResponse>> internal_error_response(Error, std::string_view) override {
    HttpResponse r = HttpResponse::plain(500, "{\"error\":\"服务器错误\"}");
    r.set_header("content-type", "application/json; charset=utf-8");
    co_return r;
  }

// Defines one operation that records itself under its own method name. The parameter list is
// passed in parentheses so that its commas do not split the macro arguments. What follows is the
// call and, optionally, the detail text. Operations with an unnamed body parameter record no
// detail.
#define FAKE_OP(op, params, ...) \
  ApiResult op params override { co_return reached(#op, __VA_ARGS__); }
  // Details use "-" for an absent optional value. For create_invitation, "null" means that there
  // was no request object at all, while "-" means an object without a server address.
  FAKE_OP(list_devices, (Call c), c)
  FAKE_OP(revoke_device, (Call c, Uuid id), c, id.to_string())
  FAKE_OP(update_device, (Call c, Uuid id, DevicePatch b), c,
          id.to_string() + " " + b.name.value_or("-"))
  FAKE_OP(get_current_admin, (Call c), c)
  FAKE_OP(change_admin_password, (Call c, AdminPasswordChangeRequest), c)
  FAKE_OP(delete_admin_session, (Call c), c)
  FAKE_OP(create_admin_session, (Call c, AdminLoginRequest b), c, b.username)
  FAKE_OP(initialize_admin, (Call c, SetupRequest b), c, b.username)
  FAKE_OP(get_setup_status, (Call c), c)
  FAKE_OP(unpair_current_device, (Call c), c)
  FAKE_OP(report_device, (Call c, DeviceReport b), c, b.system_name)
  FAKE_OP(create_invitation, (Call c, std::optional<InvitationCreateRequest> b), c,
          b ? b->server_url.value_or("-") : "null")
  FAKE_OP(exchange_invitation, (Call c, InvitationExchangeRequest b), c, b.code)
  FAKE_OP(get_pairing_link, (Call c, PairingLinkQuery q), c, q.server_url.value_or("-"))
  FAKE_OP(get_pairing_qr, (Call c, PairingLinkQuery q), c, q.server_url.value_or("-"))
  FAKE_OP(pair_browser, (Call c, PairBrowserQuery q), c, q.token)
  FAKE_OP(list_jobs, (Call c, ListJobsQuery q), c, q.limit ? std::to_string(*q.limit) : "-")
  FAKE_OP(get_job, (Call c, Uuid id), c, id.to_string())
  FAKE_OP(delete_job, (Call c, Uuid id), c, id.to_string())
  FAKE_OP(rename_job, (Call c, Uuid id, JobRenameRequest b), c,
          id.to_string() + " " + b.display_name)
  FAKE_OP(cancel_job, (Call c, Uuid id), c, id.to_string())
  FAKE_OP(download_job_file, (Call c, Uuid id), c, id.to_string())
  FAKE_OP(retry_job, (Call c, Uuid id), c, id.to_string())
  FAKE_OP(get_share_target, (Call c), c)
  FAKE_OP(get_health, (Call c), c)
  FAKE_OP(get_status, (Call c), c)
  FAKE_OP(list_printers, (Call c), c)
  FAKE_OP(get_printer_capabilities, (Call c, std::string p), c, p)
  FAKE_OP(update_settings, (Call c, SettingsPatch), c)
  FAKE_OP(get_update_status, (Call c), c)
  FAKE_OP(install_update, (Call c, VivoUpdateInstallRequest b), c, b.target_version)
#undef FAKE_OP

  ApiResult stream_events(Call c) override {
    // Runs first so that the call is recorded in both cases. When an event source is set, the
    // plain answer is dropped, even one supplied by `answer`.
    auto plain = reached("stream_events", c);
    if (events) {
      // The stream is tagged with the caller's id, or with an empty string when nobody was
      // identified. events() is invoked for each request, so the hook decides whether streams
      // share a source.
      std::string holder = c.caller ? c.caller->id.to_string() : "";
      co_return ApiResponse::event_stream(events(), std::move(holder))
          .with(HeaderField::cache_control, "no-cache, no-transform");
    }
    co_return plain;
  }
  std::function<std::shared_ptr<EventSource>()> events;

// The call is recorded before the hook gets the reader, so it counts even if reading the body then
// fails. With no hook set, the recorded answer is returned and the reader is not touched.
#define FAKE_MULTIPART(op)                               \
  ApiResult op(Call c, MultipartReader& body) override { \
    auto plain = reached(#op, c);                        \
    if (multipart) co_return co_await multipart(body);   \
    co_return plain;                                     \
  }
  FAKE_MULTIPART(convert_document_preview)
  FAKE_MULTIPART(upload_files)
  FAKE_MULTIPART(upload_prepared_files)
  FAKE_MULTIPART(post_share_target)
#undef FAKE_MULTIPART

 private:
  // Shared end of the fake operations: it records the call, then picks the answer.
  Result<ApiResponse, Failure> reached(const char* op, const Call& c, std::string detail = {}) {
    const std::optional<CallerIdentity>& who = c.caller;
    {
      // The lock is released before `answer` runs. The mutex is not recursive, so a hook that
      // calls calls() or clear() while it was held would lock it twice.
      std::lock_guard lock(mutex_);
      calls_.push_back({op, describe(who), detail});
    }
    if (answer) return answer(op);
    // Joined without escaping, which works because operation names and caller texts contain no
    // quotes or backslashes.
    std::string text =
        std::string("{\"operation\":\"") + op + "\",\"caller\":\"" + describe(who) + "\"}";
    // The text is already JSON, so the writer appends it unchanged instead of encoding it as a
    // JSON string.
    return ApiResponse::json(200, text, [](const std::string& t, std::string& out) { out += t; });
  }
  void record_lookup(std::string what) {
    std::lock_guard lock(mutex_);
    lookups_.push_back(std::move(what));
  }

  // Mutable so that the const accessors can lock it. It guards the two lists below but not the
  // public hooks, which should be set before a request is running.
  mutable std::mutex mutex_;
  std::vector<Reached> calls_;
  std::vector<std::string> lookups_;
};

}  // namespace orvane::vivo::testing
