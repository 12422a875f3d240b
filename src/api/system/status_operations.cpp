// Health and server status.
#include <utility>

#include "api/api_impl.hpp"
#include "api/printer_commands.hpp"
#include "api/system/status_urls.hpp"
#include "api/system/system_models.hpp"
#include "common/network_interfaces.hpp"
#include "cups/capabilities.hpp"
#include "cups/printers.hpp"
#include "database/jobs.hpp"
#include "database/settings.hpp"
#include "model/model_conversions.hpp"
#include "updates/version.hpp"

namespace orvane::api {
namespace {

// The most job records one status answer asks the store for.
constexpr std::size_t STATUS_JOB_LIMIT = 100;

// What the status reads from the store, in one trip to the blocking pool.
struct StoredStatus {
  database::Settings settings;
  std::vector<model::Job> jobs;
};

// Runs on the blocking pool, because both store calls block. The first failure ends the read, and
// a single record that can't be converted fails the whole status rather than being dropped from
// the list.
Result<StoredStatus> read_stored_status(const database::Database& db) {
  ORVANE_TRY(auto settings, database::blocking::load_settings(db));
  ORVANE_TRY(const auto records, database::blocking::list_job_records(db, STATUS_JOB_LIMIT,
                                                                      std::nullopt, std::nullopt));
  std::vector<model::Job> jobs;
  jobs.reserve(records.size());
  for (const auto& record : records) {
    ORVANE_TRY(auto job, model::job_to_model(record));
    jobs.push_back(std::move(job));
  }
  return StoredStatus{std::move(settings), std::move(jobs)};
}

}  // namespace

// Answers from constants alone, without the store or CUPS, so it still succeeds when either of
// them is down.
vivo::ApiResult ApiImpl::get_health(vivo::Call) {
  HealthStatus health{true, std::string(updates::SERVER_VERSION), std::string(API_VERSION)};
  co_return vivo::ApiResponse::json(200, std::move(health), serialize_health_status);
}

// Gathers the answer in stages: the stored settings and jobs, then the printers from CUPS, then
// the addresses, then a second trip to the blocking pool for the https question. A store failure
// ends the request, while a CUPS failure mostly just leaves its part empty.
vivo::ApiResult ApiImpl::get_status(vivo::Call call) {
  AppState& state = *state_;
  const database::Database& db = state.db;
  auto read = [&db] { return read_stored_status(db); };
  ORVANE_CO_TRY(StoredStatus stored, co_await runtime::run_blocking(state.blocking_pool, read));
  // A reference into stored, which therefore has to live to the end; only its jobs are moved out
  // later.
  const database::Settings& settings = stored.settings;

  // Printers and the default printer's options; CUPS failures leave them
  // empty, but a command that found no room refuses the status: it would
  // show printers that are there as gone.
  // Arguments are named objects: gcc 12 destroys a temporary argument inside co_await twice.
  const PrinterCommands commands(state, call.descriptors);
  // Both CUPS calls share this runner, so the one check of commands after them covers both.
  const auto run = commands.runner();
  std::vector<model::Printer> printers;
  auto listed =
      co_await cups::list_printer_states(settings.printer, settings.printer_display_names, run);
  if (listed) printers = std::move(*listed);
  ServerStatus status;
  // The names are copied here because the printers themselves are moved into the answer at the
  // end.
  for (const auto& printer : printers) status.printers.push_back(printer.name);
  // False as well when the listing failed, since the list is then empty. That spares a capability
  // query for a printer CUPS didn't report.
  const bool default_listed = std::find(status.printers.begin(), status.printers.end(),
                                        settings.printer) != status.printers.end();
  if (default_listed) {
    auto capabilities = co_await cups::read_printer_capabilities(settings.printer, run);
    if (capabilities) status.capabilities = std::move(*capabilities);
  }
  // Has to follow both CUPS calls, as either of them may have found no room.
  if (commands.found_no_room()) co_return Refusal(503, NO_ROOM_FOR_REQUEST);

  const auto& config = *state.server_config;
  auto interfaces = list_ipv4_interface_addresses();
  // Takes call.host by move, so the host can't be read from call after this.
  status.urls = status_urls(StatusUrlInputs{
      config.public_url, settings.public_url, config.port,
      interfaces ? std::move(*interfaces) : std::vector<InterfaceAddress>{}, std::move(call.host)});

  ORVANE_CO_TRY(status.config, model::config_from_settings(settings, call.caller->is_admin()));
  auto https = [&db, &config] {
    return database::blocking::public_url_is_https(db, config.public_url);
  };
  status.secure = co_await runtime::run_blocking(state.blocking_pool, https);
  status.server_version = std::string(updates::SERVER_VERSION);
  status.api_version = std::string(API_VERSION);
  status.jobs = std::move(stored.jobs);
  status.server = ServerInfo{settings.server_name, std::nullopt};
  // An empty display name is left absent, so the JSON has no "displayName" member instead of an
  // empty one.
  if (!settings.server_display_name.empty()) {
    status.server->display_name = settings.server_display_name;
  }
  // Set even when the list is empty, so the optional always holds a value in this answer.
  status.printer_details = std::move(printers);
  co_return vivo::ApiResponse::json(200, std::move(status), serialize_server_status);
}

}  // namespace orvane::api
