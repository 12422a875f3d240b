// Publishing the "job" event: the Job model of a job that changed.
#pragma once

#include "events/event_bus.hpp"
#include "model/api_models.hpp"

namespace orvane::events {

// Sends the job, written by its own serialiser (model member order), under
// the kind "job". Never waits, never fails towards the caller.
void publish_job_event(const EventBus& bus, const model::Job& job);

// {"id": "<job id>"} under the kind "job-deleted".
void publish_job_deleted_event(const EventBus& bus, const Uuid& job_id);

}  // namespace orvane::events
