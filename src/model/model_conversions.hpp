// Building the API models from stored records.
#pragma once

#include <optional>

#include "common/error.hpp"
#include "database/records.hpp"
#include "database/settings.hpp"
#include "model/api_models.hpp"

namespace orvane::model {

// Message of a job that does not exist.
inline constexpr std::string_view JOB_NOT_FOUND_MESSAGE = "找不到打印任务";

// The API view of a stored job. A sides text outside its set of values
// fails with "Value not valid: " and the text (a stored status outside its
// set already fails the reading of the row). The submitter kinds
// "admin" and "device" (exact) keep their kind, any other stored kind is
// "unknown"; without a stored kind there is no submitter.
Result<Job> job_to_model(const database::JobRecord& record);

// The record, or the error "找不到打印任务" when there is none.
Result<database::JobRecord> require_job(std::optional<database::JobRecord> record);

// The configuration view of the settings; the WPS path only when
// `include_wps_cli_path` is set. A stored sides text that is not a Sides
// text fails with "Value not valid: " and the text.
Result<ConfigView> config_from_settings(const database::Settings& settings,
                                        bool include_wps_cli_path);

}  // namespace orvane::model
