/*
 * Copies stored jobs and settings into the models that the JSON writers take. Both conversions
 * parse the sides text first, so a bad one ends them before a model is built; require_job turns a
 * lookup without a result into an error.
 */
#include "model/model_conversions.hpp"

namespace orvane::model {
namespace {

// The comparison heeds case, so "Admin" gives unknown rather than an error.
SubmitterKind submitter_kind_of(std::string_view stored) {
  if (stored == "admin") return SubmitterKind::admin;
  if (stored == "device") return SubmitterKind::device;
  return SubmitterKind::unknown;
}

}  // namespace

Result<Job> job_to_model(const database::JobRecord& record) {
  ORVANE_TRY(const Sides sides, parse_sides(record.sides));
  Job job;
  job.id = record.id;
  job.original_name = record.original_name;
  job.display_name = record.display_name;
  job.size = record.size;
  job.mime_type = record.mime_type;
  // Needs no parsing: JobStatus is the store's own type.
  job.status = record.status;
  job.status_message = record.status_message;
  job.printer = record.printer;
  job.copies = record.copies;
  job.page_count = record.page_count;
  job.total_pages = record.total_pages;
  job.completed_pages = record.completed_pages;
  job.sides = sides;
  job.media = record.media;
  job.fit_to_page = record.fit_to_page;
  job.color = record.color;
  job.request_id = record.request_id;
  // The kind alone decides: without it a stored id or name is dropped, and serialize_job leaves
  // submittedBy out.
  if (record.submitted_by_kind) {
    job.submitted_by = Submitter{submitter_kind_of(*record.submitted_by_kind),
                                 record.submitted_by_id, record.submitted_by_name};
  }
  job.reprint_of_job_id = record.reprint_of_job_id;
  job.created_at = record.created_at;
  job.updated_at = record.updated_at;
  return job;
}

Result<database::JobRecord> require_job(std::optional<database::JobRecord> record) {
  if (!record) return Error(std::string(JOB_NOT_FOUND_MESSAGE));
  // Moved out of the by-value parameter, which spares a copy of the record's strings.
  return std::move(*record);
}

Result<ConfigView> config_from_settings(const database::Settings& settings,
                                        bool include_wps_cli_path) {
  ORVANE_TRY(const Sides sides, parse_sides(settings.sides));
  ConfigView view;
  view.printer = settings.printer;
  view.media = settings.media;
  view.sides = sides;
  view.fit_to_page = settings.fit_to_page;
  view.color = settings.color;
  view.copies = settings.copies;
  view.auto_print = settings.auto_print;
  view.public_url = settings.public_url;
  view.max_upload_mb = settings.max_upload_mb;
  // Otherwise the field stays empty and serialize_config_view writes no wpsCliPath at all.
  if (include_wps_cli_path) view.wps_cli_path = settings.wps_cli_path;
  return view;
}

}  // namespace orvane::model
