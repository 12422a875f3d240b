// The answers of the system operations and their compact JSON writers
// (members in the order given here, absent optional members left out).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/time.hpp"
#include "model/api_models.hpp"

namespace orvane::api {

// Sent as "apiVersion" in both the health and the status answer, separately from the server's own
// version.
inline constexpr std::string_view API_VERSION = "vivo-v1";

// The body of the health answer. Both versions are optional to the writer, though get_health fills
// them in.
struct HealthStatus {
  bool ok = true;
  std::optional<std::string> server_version;
  std::optional<std::string> api_version;
};

struct ServerInfo {
  std::string name;
  // Set only when the settings hold a name that isn't empty.
  std::optional<std::string> display_name;
};

// Filled by get_status and written by serialize_server_status. Printers appear twice: as bare
// names in printers and as full records in printer_details, both taken from one listing and in the
// same order.
struct ServerStatus {
  std::optional<std::string> server_version;
  std::optional<std::string> api_version;
  model::ConfigView config;
  std::vector<std::string> printers;
  // The default printer's options; empty when that printer isn't listed or couldn't be read.
  model::CapabilityMap capabilities;
  std::vector<std::string> urls;
  bool secure = false;
  std::vector<model::Job> jobs;
  std::optional<ServerInfo> server;
  std::optional<std::vector<model::Printer>> printer_details;
};

struct PrinterCapabilitiesResponse {
  std::string printer;
  model::CapabilityMap capabilities;
};

// The version members are plain texts; whether one is newer is decided beforehand and kept in
// update_available.
struct UpdateStatus {
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  bool install_supported = false;
  // "installing" takes precedence over the other two, even when update_available is true.
  std::string state;  // "current", "available" or "installing"
  Timestamp released_at;
  std::optional<std::string> message;
};

struct UpdateInstallAccepted {
  bool accepted = true;
  std::string target_version;
  std::string message;
};

// The writers append to out and don't clear it first.
void serialize_health_status(const HealthStatus& health, std::string& out);
void serialize_server_status(const ServerStatus& status, std::string& out);
// {"printers": [Printer, ...]}.
void serialize_printer_list(const std::vector<model::Printer>& printers, std::string& out);
void serialize_printer_capabilities_response(const PrinterCapabilitiesResponse& response,
                                             std::string& out);
// {"config": ConfigView}.
void serialize_config_answer(const model::ConfigView& config, std::string& out);
void serialize_update_status(const UpdateStatus& status, std::string& out);
void serialize_update_install_accepted(const UpdateInstallAccepted& accepted, std::string& out);

}  // namespace orvane::api
