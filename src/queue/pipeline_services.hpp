// What the server uses of the outside world: the CUPS client, the command
// runner, the picture-to-PDF program, the PDF examination program, the
// tracking's and the store retries' times and their clock. The start-up holds
// one record (AppState::services) and hands it to the print pipeline's tasks;
// the HTTP operations reach commands and CUPS through the same record. The
// server takes the real ones; tests give theirs, replacing only what they must
// force.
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

// Pauses before a store that refused the pipeline's work is asked again:
// the first, then each one twice the last, up to the longest.
struct StoreRetryTimes {
  std::chrono::steady_clock::duration first_pause = std::chrono::seconds(1);
  std::chrono::steady_clock::duration longest_pause = std::chrono::seconds(30);
};

struct PipelineServices {
  std::shared_ptr<cups::CupsClient> cups;
  process::CommandRunner run;
  std::filesystem::path image_tool;
  std::filesystem::path pdf_tool;
  TrackingTimes tracking;
  StoreRetryTimes store_retry;
  // The clock of the tracking's polls and deadline and of the store retries.
  runtime::TaskClock clock = runtime::steady_task_clock();
};

// The real services: libcups, the process module's command runner, the
// platform's image tool and PDF examination program, polls every 2 s for
// 1800 s, store retries after 1 s up to 30 s. Only the server's start calls
// it.
PipelineServices default_pipeline_services();

}  // namespace orvane::queue
