// The administrator's login, logout, current view and password change.
#include "api/access/access_support.hpp"
#include "api/api_impl.hpp"
#include "auth/cookies.hpp"
#include "common/utf8.hpp"
#include "database/accounts.hpp"
#include "database/admin_sessions.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::api {

namespace {
// One text for an unknown name, a wrong password and a password changed during the login, so the
// answer does not tell them apart.
constexpr std::string_view WRONG_CREDENTIALS = "用户名或密码错误";
constexpr std::string_view WRONG_CURRENT_PASSWORD = "当前密码错误";
// The limits in this text repeat those tested in change_admin_password; change both together.
constexpr std::string_view NEW_PASSWORD_LENGTH = "新密码长度应为 10 到 256 个字符";
constexpr std::string_view NEW_PASSWORD_UNCHANGED = "新密码不能与当前密码相同";

// The administrator of `id`, read on the blocking pool.
boost::asio::awaitable<Result<std::optional<database::AdminRecord>>> load_admin(AppState& s,
                                                                                const Uuid& id) {
  // A missing administrator comes back as an empty optional, not as a failure. Each caller picks
  // its own answer: an error during login, a 401 for a session already open.
  auto work = [db = s.db, id] { return database::blocking::find_admin_by_id(db, id); };
  co_return co_await runtime::run_blocking(s.blocking_pool, work);
}

}  // namespace

// Needs no caller. The order matters: the password is verified first, then the login is recorded,
// and only then is a session opened, so a failed attempt records no login here.
vivo::ApiResult ApiImpl::create_admin_session(vivo::Call, vivo::AdminLoginRequest body) {
  AppState& s = state();
  const std::string username(trim_unicode_whitespace(body.username));
  auto find = [db = s.db, username] {
    return database::blocking::find_admin_by_username(db, username);
  };
  ORVANE_CO_TRY(const auto found, co_await runtime::run_blocking(s.blocking_pool, find));
  if (!found) {
    // The same work as a wrong password, so that the time taken does not
    // tell whether the name exists.
    co_await s.access->passwords.verify_nobody(body.password);
    co_return Refusal(401, WRONG_CREDENTIALS);
  }
  if (!co_await s.access->passwords.verify(body.password, found->password_hash)) {
    co_return Refusal(401, WRONG_CREDENTIALS);
  }
  auto record = [db = s.db, id = found->id] {
    return database::blocking::record_admin_login(db, id);
  };
  ORVANE_CO_CHECK(co_await runtime::run_blocking(s.blocking_pool, record));
  // Read again after the login was recorded, so the session is opened from the record as it now
  // stands. The hash passed on below is still the one from `found`, which the password was
  // verified against.
  ORVANE_CO_TRY(const auto admin, co_await load_admin(s, found->id));
  // The account existed a moment ago, so its absence here is reported as an error, not as a
  // refusal of the credentials.
  if (!admin) co_return Error("管理员不存在");
  // Opened only while the hash the password matched is still the current
  // one: a password change since then has made this password wrong.
  ORVANE_CO_TRY(auto session, co_await access::open_admin_session(s, *admin, found->password_hash));
  if (!session) co_return Refusal(401, WRONG_CREDENTIALS);
  co_return vivo::ApiResponse::json(200, std::move(session->body), model::serialize_admin_session)
      .with(vivo::HeaderField::set_cookie, std::move(session->set_cookie));
}

vivo::ApiResult ApiImpl::delete_admin_session(vivo::Call call) {
  AppState& s = state();
  if (!call.caller->is_admin()) co_return Refusal(401, access::NEED_ADMIN);
  // The same cookie value that the caller lookup accepted.
  if (const auto token = call.cookies.get(auth::ADMIN_COOKIE)) {
    // The cookie jar gives a view; the copy lets the pool work own its text.
    auto work = [db = s.db, token = std::string(*token)] {
      return database::blocking::delete_admin_session(db, token);
    };
    // The stored session goes before the cookie is cleared. If the store fails, the operation ends
    // here, the browser keeps its cookie and the logout can be tried again.
    ORVANE_CO_CHECK(co_await runtime::run_blocking(s.blocking_pool, work));
  }
  const bool secure = co_await access::secure_cookies(s);
  co_return vivo::ApiResponse::empty(204).with(vivo::HeaderField::set_cookie,
                                               auth::cleared_admin_cookie(secure));
}

vivo::ApiResult ApiImpl::get_current_admin(vivo::Call call) {
  AppState& s = state();
  if (!call.caller->is_admin()) co_return Refusal(401, access::NEED_ADMIN);
  ORVANE_CO_TRY(const auto admin, co_await load_admin(s, call.caller->id));
  // The session was accepted by the caller lookup, but the account can be gone by the time it is
  // read here.
  if (!admin) co_return Refusal(401, access::ADMIN_SESSION_GONE);
  co_return vivo::ApiResponse::json(200, model::admin_model(*admin), model::serialize_admin);
}

vivo::ApiResult ApiImpl::change_admin_password(vivo::Call call,
                                               vivo::AdminPasswordChangeRequest body) {
  AppState& s = state();
  if (!call.caller->is_admin()) co_return Refusal(401, access::NEED_ADMIN);
  ORVANE_CO_TRY(const auto admin, co_await load_admin(s, call.caller->id));
  if (!admin) co_return Refusal(401, access::ADMIN_SESSION_GONE);
  auth::PasswordWork& passwords = s.access->passwords;
  // Checked before the new password is looked at, so a wrong current password is answered 401 even
  // when the new one is also too short.
  if (!co_await passwords.verify(body.current_password, admin->password_hash)) {
    co_return Refusal(401, WRONG_CURRENT_PASSWORD);
  }
  // Counted on the text as sent, without the trimming that a username gets. Lengths 10 and 256
  // pass, 9 and 257 are refused. The test stands before the second verification and the hashing,
  // so a bad length costs neither.
  const std::size_t length = utf8_length(body.new_password);
  if (length < 10 || length > 256) co_return Refusal(400, NEW_PASSWORD_LENGTH);
  // Judged against the stored hash, never by comparing the request's texts.
  if (co_await passwords.verify(body.new_password, admin->password_hash)) {
    co_return Refusal(400, NEW_PASSWORD_UNCHANGED);
  }
  ORVANE_CO_TRY(const std::string password_hash, co_await passwords.hash(body.new_password));
  auto replace = [db = s.db, id = admin->id, password_hash] {
    return database::blocking::replace_admin_password(db, id, password_hash);
  };
  ORVANE_CO_TRY(const bool replaced, co_await runtime::run_blocking(s.blocking_pool, replace));
  // False means that no password was replaced, which is answered as a session that is no longer
  // valid.
  if (!replaced) co_return Refusal(401, access::ADMIN_SESSION_GONE);
  const bool secure = co_await access::secure_cookies(s);
  // A password change ends every session, the caller's own included, so the cookie is cleared and
  // the administrator has to log in again.
  co_return vivo::ApiResponse::empty(204).with(vivo::HeaderField::set_cookie,
                                               auth::cleared_admin_cookie(secure));
}

}  // namespace orvane::api
