// The event stream operation.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/api_impl.hpp"
#include "api/caller_lookup.hpp"
#include "api/request_room.hpp"
#include "api/system/event_stream.hpp"
#include "database/accounts.hpp"
#include "database/devices.hpp"

namespace orvane::api {
namespace {

// What made the caller: a paired device, or the administrator's session.
struct StreamCredential {
  vivo::CallerIdentity caller;
  std::string session_token;  // the orvane_admin cookie, for the administrator
};

// Whether the device is still paired and enabled, or the session still open.
// A store failure counts as no.
bool credential_holds(const database::Database& db, const StreamCredential& credential) {
  if (credential.caller.is_device()) {
    auto device = database::blocking::find_device_by_id(db, credential.caller.id);
    return device && *device && (*device)->enabled && !(*device)->revoked_at;
  }
  auto admin =
      database::blocking::find_admin_by_session_token(db, credential.session_token, now_utc());
  return admin && *admin && (*admin)->id == credential.caller.id;
}

boost::asio::awaitable<bool> still_valid(std::shared_ptr<AppState> state,
                                         StreamCredential credential) {
  const database::Database& db = state->db;
  auto check = [&db, &credential] { return credential_holds(db, credential); };
  co_return co_await runtime::run_blocking(state->blocking_pool, check);
}

}  // namespace

vivo::ApiResult ApiImpl::stream_events(vivo::Call call) {
  // Subscribed here, before the answer's head is sent: what is published from
  // now on follows the "connected" event.
  auto receiver = state_->event_bus.subscribe();
  StreamCredential credential{*call.caller, {}};
  if (call.caller->is_admin()) {
    credential.session_token = std::string(call.cookies.get(ADMIN_COOKIE).value_or(""));
  }
  // Streams are capped per credential.
  std::string holder = credential_holder(call);
  CredentialCheck check = [state = state_, credential = std::move(credential)] {
    return still_valid(state, credential);
  };
  auto stream = std::make_shared<BusEventStream>(std::move(receiver), std::move(check));
  co_return vivo::ApiResponse::event_stream(std::move(stream), std::move(holder))
      .with(vivo::HeaderField::cache_control, "no-cache, no-transform");
}

}  // namespace orvane::api
