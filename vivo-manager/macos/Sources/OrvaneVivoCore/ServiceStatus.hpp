// The edge server's installation as the installer script reports it, its progress events and
// the state in which the manager presents the service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::vivo_core {

struct ServiceStatus {
  bool installed = false;
  bool managed = false;
  bool running = false;
  bool healthy = false;
  bool autoStart = false;
  std::string version;
  std::string host;
  std::int64_t port = 0;
  std::string url;
  std::string installRoot;
  std::string dataDir;
  std::string logDir;

  // Nothing installed, at the edge server's default listen address and port.
  static const ServiceStatus unavailable;

  // One JSON object with all twelve members of their types; other members are ignored.
  static std::optional<ServiceStatus> fromJsonLine(std::string_view line);
  nlohmann::json toJson() const;

  bool operator==(const ServiceStatus&) const = default;
};

struct InstallerEvent {
  std::string event;
  std::int64_t progress = 0;
  std::string message;

  static std::optional<InstallerEvent> fromJsonLine(std::string_view line);
  nlohmann::json toJson() const;

  // The events that `from` holds, one JSON object per line, in order; other lines are skipped.
  static std::vector<InstallerEvent> events(std::string_view from);

  bool operator==(const InstallerEvent&) const = default;
};

enum class ServicePresentationState {
  notInstalled,
  needsAdoption,
  stopped,
  starting,
  healthy,
  unhealthy
};

ServicePresentationState presentationState(const ServiceStatus& status, bool isBusy);

}  // namespace orvane::vivo_core
