#include "queue/printer_watch.hpp"

#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/blocking.hpp"
#include "database/settings.hpp"
#include "model/api_models.hpp"

namespace orvane::queue {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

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
asio::awaitable<std::pair<std::string, Json>> look_at_printers(
    const database::Database& db, const asio::any_io_executor& store_thread,
    const process::CommandRunner& run) {
  // The settings are read off the I/O threads; the listing runs the CUPS
  // tools asynchronously.
  auto read = [&] { return database::blocking::load_settings(db); };
  auto settings = co_await orvane::run_blocking(store_thread, read);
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
                                     PrinterWatchOptions options) {
  std::optional<std::string> last_published;
  // The store is read on a thread of the task's own, never on an I/O thread.
  asio::thread_pool store_pool(1);
  const asio::any_io_executor store_thread = store_pool.get_executor();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto start = Clock::now();
  auto tick = start;
  for (;;) {
    timer.expires_at(tick);
    co_await timer.async_wait(asio::use_awaitable);

    auto [snapshot, payload] = co_await look_at_printers(db, store_thread, options.run);
    if (snapshot != last_published) {
      events::publish_event(bus, events::KIND_PRINTER, payload);
      last_published = std::move(snapshot);
    }

    // The next tick falls on the next whole period after this one. A pass
    // that outlasted it gets one tick at once; the due times in between are
    // dropped and the schedule does not shift.
    const auto next = start + ((tick - start) / options.period + 1) * options.period;
    const auto now = Clock::now();
    tick = now >= next ? now : next;
  }
}

}  // namespace orvane::queue
