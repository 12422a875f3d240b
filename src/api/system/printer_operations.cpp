// The printer list and one printer's options.
#include <algorithm>
#include <utility>

#include "api/api_impl.hpp"
#include "api/printer_commands.hpp"
#include "api/system/system_models.hpp"
#include "cups/capabilities.hpp"
#include "cups/printers.hpp"
#include "database/settings.hpp"

namespace orvane::api {

vivo::ApiResult ApiImpl::list_printers(vivo::Call call) {
  const database::Database& db = state_->db;
  auto load = [&db] { return database::blocking::load_settings(db); };
  // The database call blocks its thread, so it runs on the pool; `load` may refer to `db` because
  // this coroutine stays suspended until the result is back.
  ORVANE_CO_TRY(const database::Settings settings,
                co_await runtime::run_blocking(state_->blocking_pool, load));
  const PrinterCommands commands(*state_, call.descriptors);
  // Named: gcc 12 destroys a temporary argument inside co_await twice.
  const auto run = commands.runner();
  auto listed =
      co_await cups::list_printer_states(settings.printer, settings.printer_display_names, run);
  ORVANE_CO_TRY(auto printers, commands.checked(std::move(listed)));
  co_return vivo::ApiResponse::json(200, std::move(printers), serialize_printer_list);
}

vivo::ApiResult ApiImpl::get_printer_capabilities(vivo::Call call, std::string printer) {
  const PrinterCommands commands(*state_, call.descriptors);
  // Named: gcc 12 destroys a temporary argument inside co_await twice.
  const auto run = commands.runner();
  auto listed = co_await cups::list_printer_names(run);
  // A shortage of room leaves here as a 503, before the search below could take a missing list for
  // an unknown printer and answer 404.
  ORVANE_CO_TRY(const auto names, commands.checked(std::move(listed)));
  // The name comes from the request, so only one that matches a listed name exactly goes on to the
  // options command: "Office" does not pass for "Office2".
  if (std::find(names.begin(), names.end(), printer) == names.end()) {
    co_return Refusal(404, cups::PRINTER_NOT_FOUND);
  }
  auto read = co_await cups::read_printer_capabilities(printer, run);
  ORVANE_CO_TRY(auto capabilities, commands.checked(std::move(read)));
  // `printer` may be moved only here, after the search and the capability read have finished with
  // it.
  PrinterCapabilitiesResponse response{std::move(printer), std::move(capabilities)};
  co_return vivo::ApiResponse::json(200, std::move(response),
                                    serialize_printer_capabilities_response);
}

}  // namespace orvane::api
