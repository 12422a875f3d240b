#include "queue/printer_watch.hpp"

#include <optional>
#include <utility>

#include "database/settings.hpp"
#include "model/api_models.hpp"

namespace orvane::queue {
namespace asio = boost::asio;

namespace {

Json printer_json(const cups::Printer& printer) {
  Json object = Json::object();
  object["name"] = printer.name;
  if (printer.display_name) object["displayName"] = *printer.display_name;
  object["isDefault"] = printer.is_default;
  object["online"] = printer.online;
  object["state"] = printer.state;
  if (printer.state_message) object["stateMessage"] = *printer.state_message;
  return object;
}

// One pass: the snapshot to compare and the payload to publish when it differs.
asio::awaitable<std::pair<std::string, Json>> look_at_printers(const database::Database& db,
                                                               const runtime::BlockingPool& pool,
                                                               const process::CommandRunner& run) {
  // The settings are read off the I/O threads; the listing runs the CUPS
  // tools asynchronously.
  auto read = [&] { return database::blocking::load_settings(db); };
  auto settings = co_await runtime::run_blocking(pool, read);
  if (!settings) {
    const std::string& message = settings.error().message();
    co_return std::pair{"error:" + message, printer_error_event_payload(message, now_utc())};
  }
  auto printers =
      co_await cups::list_printer_states(settings->printer, settings->printer_display_names, run);
  if (!printers) {
    const std::string& message = printers.error().message();
    co_return std::pair{"error:" + message, printer_error_event_payload(message, now_utc())};
  }
  std::string snapshot;
  model::serialize_printers(*printers, snapshot);
  co_return std::pair{std::move(snapshot), printers_event_payload(*printers, now_utc())};
}

}  // namespace

Json printers_event_payload(const std::vector<cups::Printer>& printers, Timestamp at) {
  Json list = Json::array();
  for (const auto& printer : printers) list.push_back(printer_json(printer));
  return Json{{"at", format_api_time(at)}, {"printers", std::move(list)}};
}

Json printer_error_event_payload(const std::string& message, Timestamp at) {
  return Json{{"at", format_api_time(at)}, {"error", message}, {"printers", Json::array()}};
}

asio::awaitable<void> watch_printers(database::Database db, events::EventBus bus,
                                     runtime::BlockingPool pool, PrinterWatchOptions options) {
  std::optional<std::string> last_published;
  const runtime::TaskClock& clock = options.clock;
  const auto start = clock.now();
  auto tick = start;
  for (;;) {
    co_await clock.wait_until(tick);

    auto [snapshot, payload] = co_await look_at_printers(db, pool, options.run);
    if (snapshot != last_published) {
      events::publish_event(bus, events::KIND_PRINTER, payload);
      last_published = std::move(snapshot);
    }

    // The next tick falls on the next whole period after this one. A pass
    // that outlasted it gets one tick at once; the due times in between are
    // dropped and the schedule does not shift.
    const auto next = start + ((tick - start) / options.period + 1) * options.period;
    const auto now = clock.now();
    tick = now >= next ? now : next;
  }
}

}  // namespace orvane::queue
