// Invitations: made as a pairing link or a QR code of one (a few per
// credential in ten minutes), and exchanged by an app for its device token.
#include <chrono>

#include "api/access/access_support.hpp"
#include "api/api_impl.hpp"
#include "api/caller_lookup.hpp"
#include "auth/invitation_quota.hpp"
#include "auth/pairing_link.hpp"
#include "auth/qr_code.hpp"
#include "auth/random_token.hpp"
#include "common/time.hpp"
#include "common/utf8.hpp"
#include "database/pairing_store.hpp"
#include "database/settings.hpp"
#include "database/tokens.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::api {

namespace {

constexpr std::string_view INVITATION_SPENT = "邀请链接无效、已使用或已过期";
constexpr std::string_view DEFAULT_DEVICE_NAME = "新设备";

// The server address a new invitation carries: the request's own when given
// (an empty one included), else the configured public URL, else the stored
// one when not empty, else the request's Host. Only the source that applies
// is read, and its text must normalise.
boost::asio::awaitable<Result<std::string>> choose_server_url(
    AppState& s, const std::string& host, const std::optional<std::string>& requested) {
  if (requested) co_return auth::normalize_server_url(*requested);
  if (s.server_config->public_url)
    co_return auth::normalize_server_url(*s.server_config->public_url);
  auto read = [db = s.db] { return database::blocking::load_settings(db); };
  ORVANE_CO_TRY(const database::Settings settings,
                co_await runtime::run_blocking(s.blocking_pool, read));
  if (!settings.public_url.empty()) co_return auth::normalize_server_url(settings.public_url);
  co_return auth::server_url_from_host(host);
}

// A new invitation of the caller as a pairing link. The failure's own
// message is what the operations answer, a caller over its quota included.
boost::asio::awaitable<Result<model::PairingLink>> create_pairing_link(
    AppState& s, const vivo::Call& call, const std::optional<std::string>& requested) {
  ORVANE_CO_TRY(const std::string server_url, co_await choose_server_url(s, call.host, requested));
  const std::string holder = credential_holder(call);
  const auto now = auth::InvitationQuota::Clock::now();
  const bool by_device = call.caller->is_device();
  const auto wait = by_device ? s.access->invitations.take_for_device(holder, now)
                              : s.access->invitations.take(holder, now);
  if (wait) co_return Error(auth::invitation_wait_message(*wait));
  const std::string code = auth::random_token(auth::INVITATION_CODE_BYTES);
  if (by_device) s.access->invitations.made_by_device(database::hash_token(code), holder, now);
  const Timestamp expiry = now_utc() + std::chrono::seconds(auth::INVITATION_SECONDS);
  auto insert = [db = s.db, code, server_url, expiry] {
    return database::blocking::insert_invitation(db, code, server_url, expiry);
  };
  ORVANE_CO_CHECK(co_await runtime::run_blocking(s.blocking_pool, insert));
  co_return model::PairingLink{auth::pairing_link(server_url, code), expiry,
                               auth::INVITATION_SECONDS};
}

Refusal link_failure(const Error& error) {
  return Refusal(400, error.message());  // its outermost message only
}

bool is_generic_device_name(std::string_view name) {
  for (const auto generic : database::GENERIC_DEVICE_NAMES) {
    if (name == generic) return true;
  }
  return false;
}

}  // namespace

vivo::ApiResult ApiImpl::create_invitation(vivo::Call call,
                                           std::optional<vivo::InvitationCreateRequest> body) {
  const std::optional<std::string> requested = body ? body->server_url : std::nullopt;
  auto link = co_await create_pairing_link(state(), call, requested);
  if (!link) co_return link_failure(link.error());
  co_return vivo::ApiResponse::json(201, std::move(*link), model::serialize_pairing_link);
}

vivo::ApiResult ApiImpl::get_pairing_link(vivo::Call call, vivo::PairingLinkQuery query) {
  auto link = co_await create_pairing_link(state(), call, query.server_url);
  if (!link) co_return link_failure(link.error());
  co_return vivo::ApiResponse::json(200, std::move(*link), model::serialize_pairing_link);
}

vivo::ApiResult ApiImpl::get_pairing_qr(vivo::Call call, vivo::PairingLinkQuery query) {
  AppState& s = state();
  auto link = co_await create_pairing_link(s, call, query.server_url);
  if (!link) co_return link_failure(link.error());
  // Resampling the logo and compressing the picture take tens of
  // milliseconds: off the I/O threads.
  auto render = [text = link->link] { return auth::render_pairing_qr(text); };
  ORVANE_CO_TRY(std::string png, co_await runtime::run_blocking(s.blocking_pool, render));
  co_return vivo::ApiResponse::bytes(200, "image/png", std::move(png));
}

vivo::ApiResult ApiImpl::exchange_invitation(vivo::Call, vivo::InvitationExchangeRequest body) {
  AppState& s = state();
  const std::string code(trim_unicode_whitespace(body.code));
  database::blocking::NewDevice device;
  device.id = new_uuid_v4();
  device.token = auth::random_token(auth::DEVICE_TOKEN_BYTES);
  device.name = body.device_name ? std::string(trim_unicode_whitespace(*body.device_name)) : "";
  if (device.name.empty()) device.name = DEFAULT_DEVICE_NAME;
  if (!is_generic_device_name(device.name)) device.system_name = device.name;
  device.created_at = now_utc();

  auto exchange = [db = s.db, code, device] {
    return database::blocking::exchange_invitation_for_device(db, code, device);
  };
  ORVANE_CO_TRY(const auto server_url, co_await runtime::run_blocking(s.blocking_pool, exchange));
  if (!server_url) co_return Refusal(410, INVITATION_SPENT);
  s.access->invitations.exchanged(database::hash_token(code), device_holder(device.id));
  access::publish_device_changed(s.event_bus);
  co_return vivo::ApiResponse::json(200,
                                    model::InvitationExchangeResponse{*server_url, device.token},
                                    model::serialize_invitation_exchange_response);
}

}  // namespace orvane::api
