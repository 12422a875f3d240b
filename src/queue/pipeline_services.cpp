#include "queue/pipeline_services.hpp"

#include "queue/platform.hpp"

namespace orvane::queue {

PipelineServices default_pipeline_services() {
  return PipelineServices{cups::libcups_client(), default_command_runner(),
                          platform::image_tool_program(), TrackingTimes{}};
}

}  // namespace orvane::queue
