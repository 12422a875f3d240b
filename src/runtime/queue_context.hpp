// What the print-pipeline tasks and the document preview share.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "events/event_bus.hpp"
#include "process/platform.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::runtime {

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

}  // namespace orvane::runtime
