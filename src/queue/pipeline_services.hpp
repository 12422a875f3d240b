// What the server uses of the outside world: the CUPS client, the command
// runner, the picture-to-PDF program, the PDF inspection program and the
// tracking times. The print
// pipeline's tasks and the HTTP operations (AppState::services) reach commands
// and CUPS only through this record. The server takes the real ones; tests
// replace only what they must force.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "cups/cups_client.hpp"
#include "process/command_runner.hpp"
#include "runtime/task_clock.hpp"

namespace orvane::queue {

struct TrackingTimes {
  // Pause between the end of one CUPS poll and the start of the next.
  std::chrono::steady_clock::duration poll_interval = std::chrono::seconds(2);
  // How long one tracking task follows its job (waking time).
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(1800);
};

struct PipelineServices {
  std::shared_ptr<cups::CupsClient> cups;
  process::CommandRunner run;
  std::filesystem::path image_tool;
  std::filesystem::path pdf_tool;
  TrackingTimes tracking;
  // The clock of the tracking's polls and deadline.
  runtime::TaskClock clock = runtime::steady_task_clock();
};

// The real services, and the one place that builds them: libcups, the
// process module's command runner, the platform's image tool and PDF
// inspection program, 2 s / 1800 s.
PipelineServices default_pipeline_services();

}  // namespace orvane::queue
