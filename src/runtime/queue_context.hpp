// What the print-pipeline tasks and the HTTP operations share: the
// application state is a queue context with what only the HTTP side needs.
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
#include "runtime/task_group.hpp"

namespace orvane::runtime {

// The LibreOffice program when ORVANE_LIBREOFFICE is not set.
inline constexpr std::string_view DEFAULT_LIBREOFFICE_PATH =
    process::platform::DEFAULT_LIBREOFFICE_PROGRAM;

// Copies share the database, the bus, the lock, the pool and the task group;
// each copy owns its copy of the program path.
struct QueueContext {
  std::filesystem::path libreoffice_path;
  database::Database db;
  database::DataDir data_dir;
  events::EventBus event_bus;
  // Held for a whole Office conversion, so only one runs at a time.
  std::shared_ptr<AsyncMutex> libreoffice_lock;
  BlockingPool blocking_pool;
  // The application's tasks: the heartbeat, the background tasks and those
  // that the pipeline starts on its own (CUPS tracking).
  std::shared_ptr<TaskGroup> tasks = std::make_shared<TaskGroup>();
};

// The value of ORVANE_LIBREOFFICE when set, used unchanged (even empty);
// else the default program.
std::filesystem::path libreoffice_path_from(const std::optional<std::string>& env_value);

}  // namespace orvane::runtime
