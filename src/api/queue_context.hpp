// What the print-pipeline tasks and the document preview share.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/async_mutex.hpp"
#include "api/blocking_pool.hpp"
#include "database/database.hpp"
#include "events/event_bus.hpp"
#include "process/platform.hpp"

namespace orvane::api {

// The LibreOffice program when ORVANE_LIBREOFFICE is not set.
inline constexpr std::string_view DEFAULT_LIBREOFFICE_PATH =
    process::platform::DEFAULT_LIBREOFFICE_PROGRAM;

// Copies share the database, the bus, the lock and the pool; each copy owns
// its copy of the program path.
struct QueueContext {
  std::filesystem::path libreoffice_path;
  database::Database db;
  database::DataDir data_dir;
  events::EventBus event_bus;
  // Held for a whole Office conversion, so only one runs at a time.
  std::shared_ptr<AsyncMutex> libreoffice_lock;
  BlockingPool blocking_pool;
};

// The value of ORVANE_LIBREOFFICE when set, used unchanged (even empty);
// else the default program.
std::filesystem::path libreoffice_path_from(const std::optional<std::string>& env_value);

}  // namespace orvane::api
