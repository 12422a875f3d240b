/*
 * Turns lines of JSON text into status and event values, writes them back as JSON and derives the
 * state to present. Each line is parsed, checked to be an object and read member by member; the
 * first failure ends the read. The public readers reduce such a failure to an empty optional, so
 * the reason is not passed on. Presentation works on the finished status alone, plus a busy flag
 * from the caller.
 */
#include "OrvaneVivoCore/ServiceStatus.hpp"

#include "OrvaneVivoCore/StrictJson.hpp"
#include "OrvaneVivoCore/TextRules.hpp"

namespace orvane::vivo_core {
namespace {

// `o` points into `document`, so the document must outlive all the member reads. The strings are
// copied into `s`, which therefore does not depend on it after the return.
json::Read<ServiceStatus> readStatus(std::string_view line) {
  VIVO_TRY(const json::Json document, json::parse(line));
  VIVO_TRY(const json::Json* o, json::object(document, "the status"));
  ServiceStatus s;
  VIVO_TRY(s.installed, json::requireBool(*o, "installed"));
  VIVO_TRY(s.managed, json::requireBool(*o, "managed"));
  VIVO_TRY(s.running, json::requireBool(*o, "running"));
  VIVO_TRY(s.healthy, json::requireBool(*o, "healthy"));
  VIVO_TRY(s.autoStart, json::requireBool(*o, "autoStart"));
  VIVO_TRY(s.version, json::requireString(*o, "version"));
  VIVO_TRY(s.host, json::requireString(*o, "host"));
  VIVO_TRY(s.port, json::requireInt64(*o, "port"));
  VIVO_TRY(s.url, json::requireString(*o, "url"));
  VIVO_TRY(s.installRoot, json::requireString(*o, "installRoot"));
  VIVO_TRY(s.dataDir, json::requireString(*o, "dataDir"));
  VIVO_TRY(s.logDir, json::requireString(*o, "logDir"));
  return s;
}

json::Read<InstallerEvent> readEvent(std::string_view line) {
  VIVO_TRY(const json::Json document, json::parse(line));
  VIVO_TRY(const json::Json* o, json::object(document, "the event"));
  InstallerEvent e;
  VIVO_TRY(e.event, json::requireString(*o, "event"));
  // Any signed 64-bit integer is accepted; no range such as 0 to 100 is enforced here.
  VIVO_TRY(e.progress, json::requireInt64(*o, "progress"));
  VIVO_TRY(e.message, json::requireString(*o, "message"));
  return e;
}

ServiceStatus makeUnavailable() {
  ServiceStatus s;
  s.host = "0.0.0.0";
  s.port = 6176;
  s.url = "http://127.0.0.1:6176";
  return s;
}

}  // namespace

const ServiceStatus ServiceStatus::unavailable = makeUnavailable();

std::optional<ServiceStatus> ServiceStatus::fromJsonLine(std::string_view line) {
  auto read = readStatus(line);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

// The keys must match those in readStatus, or fromJsonLine would refuse this output. The braces
// become an object because every inner list is a pair that starts with a string.
nlohmann::json ServiceStatus::toJson() const {
  return {{"installed", installed},
          {"managed", managed},
          {"running", running},
          {"healthy", healthy},
          {"autoStart", autoStart},
          {"version", version},
          {"host", host},
          {"port", port},
          {"url", url},
          {"installRoot", installRoot},
          {"dataDir", dataDir},
          {"logDir", logDir}};
}

std::optional<InstallerEvent> InstallerEvent::fromJsonLine(std::string_view line) {
  auto read = readEvent(line);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

nlohmann::json InstallerEvent::toJson() const {
  return {{"event", event}, {"progress", progress}, {"message", message}};
}

// Text that is not valid UTF-8 gives no events at all, since splitLines then returns nothing. An
// object spread over several lines is not put together again.
std::vector<InstallerEvent> InstallerEvent::events(std::string_view from) {
  std::vector<InstallerEvent> out;
  for (const auto& line : splitLines(from)) {
    if (auto event = fromJsonLine(line)) out.push_back(std::move(*event));
  }
  return out;
}

// The order of the checks decides: an installed, running service that is not managed gives
// needsAdoption, and `healthy` counts only once `running` is true. Busy wins over everything, even
// when nothing is installed.
ServicePresentationState presentationState(const ServiceStatus& status, bool isBusy) {
  if (isBusy) return ServicePresentationState::starting;
  if (!status.installed) return ServicePresentationState::notInstalled;
  if (!status.managed) return ServicePresentationState::needsAdoption;
  if (!status.running) return ServicePresentationState::stopped;
  if (status.healthy) return ServicePresentationState::healthy;
  return ServicePresentationState::unhealthy;
}

}  // namespace orvane::vivo_core
