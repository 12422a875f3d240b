// The print pipeline's background tasks, as the application state starts
// them: printer watch, CUPS tracking recovery, page-count backfill and the
// print-queue worker.
#pragma once

#include "queue/pipeline_services.hpp"
#include "runtime/background_tasks.hpp"

namespace orvane::queue {

// The tasks over the given services (the real ones by default).
runtime::BackgroundTasks pipeline_background_tasks(
    PipelineServices services = default_pipeline_services());

}  // namespace orvane::queue
