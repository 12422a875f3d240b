// First-run setup: whether it is still open, and the one administrator made
// with the console's setup code and logged in at once.
#include "api/access/access_support.hpp"
#include "api/api_impl.hpp"
#include "common/utf8.hpp"
#include "database/accounts.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::api {

namespace {
constexpr std::string_view WRONG_SETUP_CODE = "初始化验证码错误";
constexpr std::string_view USERNAME_LENGTH = "管理员用户名长度应为 3 到 64 个字符";
}  // namespace

vivo::ApiResult ApiImpl::get_setup_status(vivo::Call) {
  AppState& s = state();
  auto work = [db = s.db] { return database::blocking::admin_exists(db); };
  ORVANE_CO_TRY(const bool initialized, co_await runtime::run_blocking(s.blocking_pool, work));
  co_return vivo::ApiResponse::json(200, model::SetupStatus{initialized},
                                    model::serialize_setup_status);
}

vivo::ApiResult ApiImpl::initialize_admin(vivo::Call, vivo::SetupRequest body) {
  AppState& s = state();
  auto exists = [db = s.db] { return database::blocking::admin_exists(db); };
  ORVANE_CO_TRY(const bool initialized, co_await runtime::run_blocking(s.blocking_pool, exists));
  if (initialized) co_return Refusal(409, database::ADMIN_ALREADY_INITIALIZED);

  if (!s.access->setup_gate.admits(body.setup_code)) {
    co_return Refusal(400, WRONG_SETUP_CODE);
  }
  const std::string username(trim_unicode_whitespace(body.username));
  const std::size_t length = utf8_length(username);
  if (length < 3 || length > 64) co_return Refusal(400, USERNAME_LENGTH);

  ORVANE_CO_TRY(std::string password_hash, co_await s.access->passwords.hash(body.password));
  auto create = [db = s.db, username, password_hash] {
    return database::blocking::create_first_admin(db, username, password_hash);
  };
  ORVANE_CO_TRY(const database::AdminRecord admin,
                co_await runtime::run_blocking(s.blocking_pool, create));
  ORVANE_CO_TRY(auto session, co_await access::open_admin_session(s, admin, password_hash));
  // The new administrator logged in elsewhere and changed the password at
  // once: that ended every session, this one too.
  if (!session) co_return Refusal(401, access::ADMIN_SESSION_GONE);
  co_return vivo::ApiResponse::json(201, std::move(session->body), model::serialize_admin_session)
      .with(vivo::HeaderField::set_cookie, std::move(session->set_cookie));
}

}  // namespace orvane::api
