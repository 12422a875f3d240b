// Giving a job a display name, or clearing it.
#include <string>

#include "api/api_impl.hpp"
#include "api/jobs/job_answers.hpp"
#include "common/time.hpp"
#include "common/utf8.hpp"
#include "database/job_writes.hpp"
#include "model/model_conversions.hpp"

namespace orvane::api {
namespace {

inline constexpr std::string_view NAME_INVALID = "文件名称不能超过 120 个字符或包含控制字符";
// NAME_INVALID spells this number out, so the two must change together.
constexpr std::size_t MAX_DISPLAY_NAME_CHARS = 120;

bool has_control_char(std::string_view text) {
  for (char32_t cp : utf8_decode(text)) {
    if (is_control_char(cp)) return true;
  }
  return false;
}

}  // namespace

vivo::ApiResult ApiImpl::rename_job(vivo::Call, Uuid job_id, vivo::JobRenameRequest body) {
  // Trimmed before the checks, so blanks around the name neither count towards the limit nor get
  // stored.
  const std::string name(trim_unicode_whitespace(body.display_name));
  // The limit counts characters, not bytes: 120 Chinese characters take 360 bytes in UTF-8 and
  // still pass.
  if (utf8_length(name) > MAX_DISPLAY_NAME_CHARS || has_control_char(name)) {
    co_return Refusal(400, NAME_INVALID);
  }
  ORVANE_CO_TRY(auto found, co_await jobs::find_job(*state_, job_id));
  if (!found) co_return Refusal(404, model::JOB_NOT_FOUND_MESSAGE);

  // An empty name or the uploaded file's own name clears the display name.
  std::optional<std::string> display_name;
  if (!name.empty() && name != found->original_name) display_name = name;
  ORVANE_CO_TRY(const bool changed, co_await runtime::run_blocking(state_->blocking_pool, [&] {
                  return database::blocking::set_job_display_name(state_->db, job_id, display_name,
                                                                  now_utc());
                }));
  std::optional<database::JobRecord> renamed;
  // Without a change `renamed` stays empty, and require_job below turns that into the failure.
  // After a change the job is read again, so that the announcement and the answer carry the record
  // as stored and not the one found before the update.
  if (changed) {
    ORVANE_CO_TRY(renamed, co_await jobs::find_job(*state_, job_id));
  }
  ORVANE_CO_TRY(auto record, model::require_job(std::move(renamed)));
  ORVANE_CO_TRY(auto job, jobs::publish_job(*state_, record));
  co_return jobs::job_answer(200, std::move(job));
}

}  // namespace orvane::api
