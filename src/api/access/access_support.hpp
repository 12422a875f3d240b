// What the access and pairing operations share: their state (password work,
// the setup-code gate and the invitations' quota), the refusal texts, the API
// views of stored administrators and devices, sessions, the Secure flag and
// the "device" event.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "auth/invitation_quota.hpp"
#include "auth/password_work.hpp"
#include "auth/setup_code.hpp"
#include "common/error.hpp"
#include "database/records.hpp"
#include "events/event_bus.hpp"
#include "model/access_models.hpp"
#include "vivo/response.hpp"

namespace orvane::api {
struct AppState;
}

namespace orvane::api::access {

inline constexpr std::string_view NEED_ADMIN = "需要管理员登录";
inline constexpr std::string_view NEED_DEVICE = "需要已配对设备凭证";
inline constexpr std::string_view ADMIN_SESSION_GONE = "管理员会话已失效";
inline constexpr std::string_view DEVICE_GONE = "配对设备不存在";

// Built once with the application state; shared by every access operation.
struct AccessState {
  AccessState(boost::asio::any_io_executor blocking_pool, std::string_view setup_code)
      : passwords(std::move(blocking_pool)), setup_gate(setup_code) {}
  auth::PasswordWork passwords;
  auth::SetupCodeGate setup_gate;
  auth::InvitationQuota invitations;
};

// The "device" event: {"at": now}. Call it after the change is committed.
void publish_device_changed(const events::EventBus& bus);

// Whether cookies carry Secure: the configured public URL, else the stored
// one, begins with "https://". Reads the settings on the blocking pool.
boost::asio::awaitable<bool> secure_cookies(AppState& state);

// A new session of `admin`: the AdminSession body and the Set-Cookie text.
// None when `verified_hash`, the password hash that the caller checked the
// password against, is no longer the administrator's: a password change came
// in between and ended every session, so none is opened.
struct OpenedSession {
  model::AdminSession body;
  std::string set_cookie;
};
boost::asio::awaitable<Result<std::optional<OpenedSession>>> open_admin_session(
    AppState& state, const database::AdminRecord& admin, std::string_view verified_hash);

}  // namespace orvane::api::access
