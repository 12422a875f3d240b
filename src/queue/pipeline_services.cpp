/*
 * Gathers the platform's CUPS client, command runner and tool paths into one record.
 */
#include "queue/pipeline_services.hpp"

#include "process/platform.hpp"

namespace orvane::queue {

PipelineServices default_pipeline_services() {
  // Filled by position: swapping the two tool paths would still compile. The omitted clock keeps
  // its default, the steady task clock.
  return PipelineServices{cups::libcups_client(),
                          process::default_command_runner(),
                          process::platform::image_tool_program(),
                          process::platform::pdf_examine_program(),
                          TrackingTimes{},
                          StoreRetryTimes{}};
}

}  // namespace orvane::queue
