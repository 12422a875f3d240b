/*
 * Opens administrator sessions and announces device changes. open_admin_session stores a new token
 * first, then asks secure_cookies how to mark the cookie, and returns body and cookie together.
 * Both run their database call on the blocking pool, in a lambda that captures its inputs by
 * value.
 */
#include "api/access/access_support.hpp"

#include "api/app_state.hpp"
#include "auth/cookies.hpp"
#include "auth/random_token.hpp"
#include "common/time.hpp"
#include "database/admin_sessions.hpp"
#include "database/settings.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::api::access {

void publish_device_changed(const events::EventBus& bus) {
  events::publish_raw_event(bus, events::KIND_DEVICE,
                            "{\"at\":\"" + format_api_time(now_utc()) + "\"}");
}

boost::asio::awaitable<bool> secure_cookies(AppState& state) {
  auto work = [db = state.db, configured = state.server_config->public_url] {
    return database::blocking::public_url_is_https(db, configured);
  };
  co_return co_await runtime::run_blocking(state.blocking_pool, work);
}

// `state` and `admin` are references read again after a suspension, so the caller must keep both
// alive until this completes.
boost::asio::awaitable<Result<std::optional<OpenedSession>>> open_admin_session(
    AppState& state, const database::AdminRecord& admin, std::string_view verified_hash) {
  // One token and one expiry serve both the stored session and the cookie, so the two agree.
  const std::string token = auth::random_token(auth::SESSION_TOKEN_BYTES);
  const Timestamp expiry = auth::admin_session_expiry();
  // `verified_hash` is only a view, so the lambda keeps its own string.
  auto store = [db = state.db, token, id = admin.id, hash = std::string(verified_hash), expiry] {
    return database::blocking::store_admin_session(db, token, id, hash, expiry);
  };
  ORVANE_CO_TRY(const bool stored, co_await runtime::run_blocking(state.blocking_pool, store));
  // A store error has already returned above; false yields an empty optional, and no cookie is
  // made.
  if (!stored) co_return std::optional<OpenedSession>();
  const bool secure = co_await secure_cookies(state);
  co_return std::optional<OpenedSession>(
      OpenedSession{model::AdminSession{model::admin_model(admin), expiry},
                    auth::admin_session_cookie(token, secure, expiry)});
}

}  // namespace orvane::api::access
