#include "events/job_event.hpp"

#include <exception>
#include <string>

namespace orvane::events {

void publish_job_event(const EventBus& bus, const model::Job& job) {
  std::string text;
  text.reserve(128);
  try {
    model::serialize_job(job, text);
  } catch (const std::exception&) {
    return;  // a payload that cannot be written is not sent
  }
  publish_raw_event(bus, KIND_JOB, std::move(text));
}

void publish_job_deleted_event(const EventBus& bus, const Uuid& job_id) {
  publish_event(bus, KIND_JOB_DELETED, Json{{"id", job_id.to_string()}});
}

}  // namespace orvane::events
