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

inline Uuid uuid_of(const char* text) { return *parse_uuid(text); }
inline const Uuid DEVICE_A = uuid_of("aaaaaaaa-0000-4000-8000-000000000001");
inline const Uuid DEVICE_B = uuid_of("bbbbbbbb-0000-4000-8000-000000000002");
inline const Uuid ADMIN_X = uuid_of("cccccccc-0000-4000-8000-000000000003");

inline std::string describe(const std::optional<CallerIdentity>& who) {
  if (!who) return "none";
  return std::string(who->is_admin() ? "admin:" : "device:") + who->id.to_string();
}

class FakeVivoApi : public VivoApi {
 public:
  struct Call {
    std::string operation;
    std::string caller;
    std::string detail;  // path parameter, query or body as text
  };

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    lookups_.clear();
  }

  // What every operation answers instead of the default (when set).
  std::function<Result<ApiResponse>(const std::string& operation)> answer;
  // What multipart operations do with their body (default: read it all).
  std::function<Awaitable<Result<ApiResponse>>(MultipartReader&)> multipart;

  Awaitable<std::optional<CallerIdentity>> caller_from_cookie(const CookieJar& cookies,
                                                              std::string_view name) override {
    record_lookup(std::string("cookie:") + std::string(name));
    auto value = cookies.get(name);
    if (!value) co_return std::nullopt;
    if (name == "orvane_pair" && *value == "pair-a") co_return CallerIdentity::device(DEVICE_A);
    if (name == "orvane_pair" && *value == "pair-b") co_return CallerIdentity::device(DEVICE_B);
    if (name == "orvane_admin" && *value == "session-x") co_return CallerIdentity::admin(ADMIN_X);
    co_return std::nullopt;
  }

  Awaitable<std::optional<CallerIdentity>> caller_from_bearer(const HeaderMap& headers,
                                                              std::string_view name) override {
    record_lookup("bearer");
    auto value = headers.first(name);
    if (value && *value == "Bearer token-b") co_return CallerIdentity::device(DEVICE_B);
    co_return std::nullopt;
  }

  // The public address public_address() gives (none by default).
  std::optional<std::string> public_url;

  Awaitable<std::optional<std::string>> public_address() override { co_return public_url; }

  Awaitable<Result<HttpResponse>> internal_error_response(HttpMethod, std::string, CookieJar, Error,
                                                          std::string_view) override {
    HttpResponse r = HttpResponse::plain(500, "{\"error\":\"服务器错误\"}");
    r.set_header("content-type", "application/json; charset=utf-8");
    co_return r;
  }

#define FAKE_OP(op, params, ...) \
  ApiResult op params override { co_return reached(#op, __VA_ARGS__); }
#define COMMON HttpMethod, std::string, CookieJar
  FAKE_OP(list_devices, (COMMON, CallerIdentity c), c)
  FAKE_OP(revoke_device, (COMMON, CallerIdentity c, Uuid id), c, id.to_string())
  FAKE_OP(update_device, (COMMON, CallerIdentity c, Uuid id, DevicePatch b), c,
          id.to_string() + " " + b.name.value_or("-"))
  FAKE_OP(get_current_admin, (COMMON, CallerIdentity c), c)
  FAKE_OP(change_admin_password, (COMMON, CallerIdentity c, AdminPasswordChangeRequest), c)
  FAKE_OP(delete_admin_session, (COMMON, CallerIdentity c), c)
  FAKE_OP(create_admin_session, (COMMON, AdminLoginRequest b), std::nullopt, b.username)
  FAKE_OP(initialize_admin, (COMMON, SetupRequest b), std::nullopt, b.username)
  FAKE_OP(get_setup_status, (COMMON), std::nullopt)
  FAKE_OP(unpair_current_device, (COMMON, CallerIdentity c), c)
  FAKE_OP(report_device, (COMMON, CallerIdentity c, DeviceReport b), c, b.system_name)
  FAKE_OP(create_invitation, (COMMON, CallerIdentity c, std::optional<InvitationCreateRequest> b),
          c, b ? b->server_url.value_or("-") : "null")
  FAKE_OP(exchange_invitation, (COMMON, InvitationExchangeRequest b), std::nullopt, b.code)
  FAKE_OP(get_pairing_link, (COMMON, CallerIdentity c, PairingLinkQuery q), c,
          q.server_url.value_or("-"))
  FAKE_OP(get_pairing_qr, (COMMON, CallerIdentity c, PairingLinkQuery q), c,
          q.server_url.value_or("-"))
  FAKE_OP(pair_browser, (COMMON, PairBrowserQuery q), std::nullopt, q.token)
  FAKE_OP(list_jobs, (COMMON, CallerIdentity c, ListJobsQuery q), c,
          q.limit ? std::to_string(*q.limit) : "-")
  FAKE_OP(get_job, (COMMON, CallerIdentity c, Uuid id), c, id.to_string())
  FAKE_OP(delete_job, (COMMON, CallerIdentity c, Uuid id), c, id.to_string())
  FAKE_OP(rename_job, (COMMON, CallerIdentity c, Uuid id, JobRenameRequest b), c,
          id.to_string() + " " + b.display_name)
  FAKE_OP(cancel_job, (COMMON, CallerIdentity c, Uuid id), c, id.to_string())
  FAKE_OP(download_job_file, (COMMON, CallerIdentity c, Uuid id), c, id.to_string())
  FAKE_OP(retry_job, (COMMON, CallerIdentity c, Uuid id), c, id.to_string())
  FAKE_OP(get_share_target, (COMMON), std::nullopt)
  FAKE_OP(get_health, (COMMON), std::nullopt)
  FAKE_OP(get_status, (COMMON, CallerIdentity c), c)
  FAKE_OP(list_printers, (COMMON, CallerIdentity c), c)
  FAKE_OP(get_printer_capabilities, (COMMON, CallerIdentity c, std::string p), c, p)
  FAKE_OP(update_settings, (COMMON, CallerIdentity c, SettingsPatch), c)
  FAKE_OP(get_update_status, (COMMON, CallerIdentity c), c)
  FAKE_OP(install_update, (COMMON, CallerIdentity c, VivoUpdateInstallRequest b), c,
          b.target_version)
#undef FAKE_OP

  ApiResult stream_events(COMMON, CallerIdentity c) override {
    auto plain = reached("stream_events", c);
    if (events)
      co_return ApiResponse::event_stream(events()).with(HeaderField::cache_control,
                                                         "no-cache, no-transform");
    co_return plain;
  }
  std::function<std::shared_ptr<EventSource>()> events;

#define FAKE_MULTIPART(op)                                                 \
  ApiResult op(COMMON, CallerIdentity c, MultipartReader& body) override { \
    auto plain = reached(#op, c);                                          \
    if (multipart) co_return co_await multipart(body);                     \
    co_return plain;                                                       \
  }
  FAKE_MULTIPART(convert_document_preview)
  FAKE_MULTIPART(upload_files)
  FAKE_MULTIPART(upload_prepared_files)
  FAKE_MULTIPART(post_share_target)
#undef FAKE_MULTIPART
#undef COMMON

 private:
  Result<ApiResponse> reached(const char* op, const std::optional<CallerIdentity>& who,
                              std::string detail = {}) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({op, describe(who), detail});
    }
    if (answer) return answer(op);
    std::string text =
        std::string("{\"operation\":\"") + op + "\",\"caller\":\"" + describe(who) + "\"}";
    return ApiResponse::json(200, text, [](const std::string& t, std::string& out) { out += t; });
  }
  void record_lookup(std::string what) {
    std::lock_guard lock(mutex_);
    lookups_.push_back(std::move(what));
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> lookups_;
};

}  // namespace orvane::vivo::testing
