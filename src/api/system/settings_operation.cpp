// The settings update.
#include <algorithm>
#include <utility>

#include "api/api_impl.hpp"
#include "api/printer_commands.hpp"
#include "api/system/settings_patch.hpp"
#include "api/system/system_models.hpp"
#include "cups/capabilities.hpp"
#include "cups/printers.hpp"
#include "database/settings.hpp"
#include "events/event_bus.hpp"
#include "model/model_conversions.hpp"

namespace orvane::api {
namespace {

// The "settings" event: the view without the WPS path, whoever changed them;
// a generic payload, so its members are written in key order.
void publish_settings_event(const events::EventBus& bus, const model::ConfigView& view) {
  std::string config;
  model::serialize_config_view(view, config);
  auto parsed = parse_json_strict(config);
  if (!parsed) return;
  events::publish_event(bus, events::KIND_SETTINGS, Json{{"config", std::move(*parsed)}});
}

}  // namespace

vivo::ApiResult ApiImpl::update_settings(vivo::Call call, vivo::SettingsPatch patch) {
  if (call.caller->is_device() && patch_needs_admin(patch)) {
    co_return Refusal(403, ADMIN_ONLY_SETTINGS);
  }
  if (patch.printer) {
    const PrinterCommands commands(*state_, call.descriptors);
    // Named: gcc 12 destroys a temporary argument inside co_await twice.
    const auto run = commands.runner();
    auto listed = co_await cups::list_printer_names(run);
    ORVANE_CO_TRY(const auto names, commands.checked(std::move(listed)));
    if (std::find(names.begin(), names.end(), *patch.printer) == names.end()) {
      co_return Refusal(400, cups::PRINTER_NOT_FOUND);
    }
  }

  // Read, merge, check and save under one hold of the store, so that two
  // overlapping updates never lose each other's members.
  const database::Database& db = state_->db;
  auto change = [&db, &patch] {
    return database::blocking::update_settings(db, [&patch](database::Settings& settings) {
      return merge_settings_patch(settings, patch);
    });
  };
  auto saved = co_await runtime::run_blocking(state_->blocking_pool, change);
  if (!saved) co_return Refusal(400, saved.error().message());

  ORVANE_CO_TRY(const model::ConfigView view,
                model::config_from_settings(*saved, call.caller->is_admin()));
  ORVANE_CO_TRY(model::ConfigView shared, model::config_from_settings(*saved, false));
  publish_settings_event(state_->event_bus, shared);
  co_return vivo::ApiResponse::json(200, view, serialize_config_answer);
}

}  // namespace orvane::api
