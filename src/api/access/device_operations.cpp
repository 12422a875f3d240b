// Paired devices: a browser paired by its device token, the administrator's
// list, labels, switches and revocations, and a device's own report and
// unpairing.
#include "api/access/access_support.hpp"
#include "api/api_impl.hpp"
#include "auth/cookies.hpp"
#include "auth/pairing_link.hpp"
#include "common/utf8.hpp"
#include "database/devices.hpp"
#include "database/pairing_store.hpp"
#include "database/settings.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::api {

namespace {

// Plain text for a browser page: pair_browser sends it as the body of its 403, not through a
// Refusal as the other messages here are.
constexpr std::string_view PAIRING_TOKEN_INVALID = "配对码无效";
constexpr std::string_view DEVICE_NOT_FOUND = "找不到配对设备";
constexpr std::string_view ACTIVE_DEVICE_NOT_FOUND = "找不到有效配对设备";
constexpr std::string_view LABEL_INVALID = "设备备注无效";
constexpr std::string_view SYSTEM_NAME_INVALID = "设备系统名称无效";

// At most 100 characters and no control character (empty allowed).
bool is_valid_label(std::string_view label) {
  // An empty label passes without reaching the name check, whereas report_device puts the reported
  // name to that check directly.
  return label.empty() || database::is_valid_display_name(label);
}

// The outer Result tells whether the read worked and the inner optional whether a record came
// back. Callers test both before they dereference twice.
boost::asio::awaitable<Result<std::optional<database::DeviceRecord>>> load_device(AppState& s,
                                                                                  const Uuid& id) {
  // The work runs on a pool thread, so it captures copies of the database handle and the id, not
  // references into the caller's frame.
  auto work = [db = s.db, id] { return database::blocking::find_device_by_id(db, id); };
  co_return co_await runtime::run_blocking(s.blocking_pool, work);
}

boost::asio::awaitable<Result<bool>> revoke(AppState& s, const Uuid& id,
                                            std::string_view revoked_by) {
  // `revoked_by` is captured as a view, so its text must live until the pool work has ended. Both
  // callers pass constants of database::blocking.
  auto work = [db = s.db, id, revoked_by] {
    return database::blocking::revoke_device_record(db, id, revoked_by);
  };
  co_return co_await runtime::run_blocking(s.blocking_pool, work);
}

vivo::ApiResponse device_answer(const database::DeviceRecord& device) {
  return vivo::ApiResponse::json(200, model::device_model(device), model::serialize_device);
}

}  // namespace

// Needs no caller: the token in the query is the credential. It is looked up first, and only a
// token that belongs to a device is made into the pairing cookie.
vivo::ApiResult ApiImpl::pair_browser(vivo::Call, vivo::PairBrowserQuery query) {
  AppState& s = state();
  auto find = [db = s.db, token = query.token] {
    return database::blocking::find_device_by_token(db, token);
  };
  ORVANE_CO_TRY(const auto device, co_await runtime::run_blocking(s.blocking_pool, find));
  // Reached when the lookup worked but found no device. A failed lookup has already left through
  // ORVANE_CO_TRY as an error.
  if (!device) {
    co_return vivo::ApiResponse::bytes(403, "text/plain", std::string(PAIRING_TOKEN_INVALID));
  }
  const bool secure = co_await access::secure_cookies(s);
  // The cookie travels on the redirect itself, so the browser can store it before it requests the
  // target page.
  co_return vivo::ApiResponse::empty(302)
      .with(vivo::HeaderField::location, auth::pair_redirect_location(query.next))
      .with(vivo::HeaderField::set_cookie, auth::pair_cookie(query.token, secure));
}

vivo::ApiResult ApiImpl::list_devices(vivo::Call call) {
  AppState& s = state();
  // `call.caller` is dereferenced without a test, here and in the other operations that check it,
  // so it must be set before they run.
  if (!call.caller->is_admin()) co_return Refusal(401, access::NEED_ADMIN);
  auto work = [db = s.db] { return database::blocking::list_device_records(db); };
  ORVANE_CO_TRY(const auto records, co_await runtime::run_blocking(s.blocking_pool, work));
  model::DeviceList list;
  list.devices.reserve(records.size());
  for (const auto& record : records) list.devices.push_back(model::device_model(record));
  co_return vivo::ApiResponse::json(200, std::move(list), model::serialize_device_list);
}

vivo::ApiResult ApiImpl::update_device(vivo::Call call, Uuid device_id, vivo::DevicePatch body) {
  AppState& s = state();
  if (!call.caller->is_admin()) co_return Refusal(401, access::NEED_ADMIN);
  // The remark wins over the name; either becomes the label.
  std::optional<std::string> label = body.remark ? body.remark : body.name;
  // Presence decides, not content: an empty remark still wins over a name. Remark "  Desk " with
  // name "PC" gives the label "Desk", and a remark of blanks gives an empty label, which is valid.
  // With neither field, `label` stays nullopt and skips the check.
  if (label) {
    label = std::string(trim_unicode_whitespace(*label));
    if (!is_valid_label(*label)) co_return Refusal(400, LABEL_INVALID);
  }
  // Every failure here is answered 400 with its own message.
  auto work = [db = s.db, device_id, label, enabled = body.enabled] {
    return database::blocking::update_device_record(db, device_id, label, enabled);
  };
  auto updated = co_await runtime::run_blocking(s.blocking_pool, work);
  // `updated` tells whether the store call worked and `*updated` whether it found the device,
  // hence a 400 and a 404.
  if (!updated) co_return Refusal(400, updated.error().message());
  if (!*updated) co_return Refusal(404, DEVICE_NOT_FOUND);
  // The update yields only a bool, so the record is read again for the answer. The device can
  // disappear between the two calls, which is why the 404 is tested a second time.
  auto device = co_await load_device(s, device_id);
  if (!device) co_return Refusal(400, device.error().message());
  if (!*device) co_return Refusal(404, DEVICE_NOT_FOUND);
  access::publish_device_changed(s.event_bus);
  co_return device_answer(**device);
}

vivo::ApiResult ApiImpl::revoke_device(vivo::Call call, Uuid device_id) {
  AppState& s = state();
  if (!call.caller->is_admin()) co_return Refusal(401, access::NEED_ADMIN);
  ORVANE_CO_TRY(const bool revoked,
                co_await revoke(s, device_id, database::blocking::REVOKED_BY_ADMINISTRATOR));
  // False means that nothing was revoked, so the answer is 404 and no change is published.
  if (!revoked) co_return Refusal(404, ACTIVE_DEVICE_NOT_FOUND);
  access::publish_device_changed(s.event_bus);
  co_return vivo::ApiResponse::empty(204);
}

// The device is taken from the caller's credential, not from the request, so a device can report
// only about itself.
vivo::ApiResult ApiImpl::report_device(vivo::Call call, vivo::DeviceReport body) {
  AppState& s = state();
  if (!call.caller->is_device()) co_return Refusal(401, access::NEED_DEVICE);
  const std::string name(trim_unicode_whitespace(body.system_name));
  if (!database::is_valid_display_name(name)) {
    co_return Refusal(400, SYSTEM_NAME_INVALID);
  }
  // Every failure here is answered 400 with its own message.
  auto work = [db = s.db, id = call.caller->id, name] {
    return database::blocking::report_device_system_name(db, id, name);
  };
  auto reported = co_await runtime::run_blocking(s.blocking_pool, work);
  if (!reported) co_return Refusal(400, reported.error().message());
  // The caller lookup found this device, but its record can go before the write or before the read
  // below. The credential then stands for nothing, so the answer is 401 where the administrator's
  // operations give 404.
  if (!*reported) co_return Refusal(401, access::DEVICE_GONE);
  auto device = co_await load_device(s, call.caller->id);
  if (!device) co_return Refusal(400, device.error().message());
  if (!*device) co_return Refusal(401, access::DEVICE_GONE);
  access::publish_device_changed(s.event_bus);
  co_return device_answer(**device);
}

vivo::ApiResult ApiImpl::unpair_current_device(vivo::Call call) {
  AppState& s = state();
  if (!call.caller->is_device()) co_return Refusal(401, access::NEED_DEVICE);
  // The same revocation as the administrator's, marked with a different origin and aimed at the
  // caller's own id.
  ORVANE_CO_TRY(const bool revoked,
                co_await revoke(s, call.caller->id, database::blocking::REVOKED_BY_DEVICE));
  if (!revoked) co_return Refusal(401, access::DEVICE_GONE);
  access::publish_device_changed(s.event_bus);
  co_return vivo::ApiResponse::empty(204);
}

}  // namespace orvane::api
