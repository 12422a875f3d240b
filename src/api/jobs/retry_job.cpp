// Printing a job: a waiting job goes into the queue; a finished one is
// printed again as a new job with copies of its files.
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "api/api_impl.hpp"
#include "api/jobs/admit_job.hpp"
#include "api/jobs/job_answers.hpp"
#include "api/jobs/job_files.hpp"
#include "api/jobs/submitter.hpp"
#include "common/time.hpp"
#include "database/job_writes.hpp"
#include "model/model_conversions.hpp"
#include "queue/job_state.hpp"
#include "uploads/upload_storage.hpp"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

inline constexpr std::string_view NOT_REPRINTABLE = "该任务当前不能重新打印";
inline constexpr std::string_view SOURCE_GONE = "原文件已经不存在，无法再次打印";
inline constexpr std::string_view REPRINT_MESSAGE = "再次打印，等待处理";

// Copies `from` to the new file `to`; gives the bytes copied. A failed copy
// leaves nothing at `to`.
Result<std::uint64_t> copy_new_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  std::uint64_t size = 0;
  if (!ec) size = fs::file_size(to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(to, ignored);
    return Error(fmt::format("无法复制打印文件 {}", from.string())).caused_by(ec.message());
  }
  return size;
}

// The new job of a reprint, with copies of the old job's files, admitted
// into the queue; refused when the old job's file is gone.
asio::awaitable<Result<model::Job, Failure>> reprint(const AppState& state,
                                                     const vivo::CallerIdentity& caller,
                                                     const database::JobRecord& old) {
  ORVANE_CO_TRY(const jobs::Submitter submitter,
                co_await runtime::run_blocking(state.blocking_pool, [&] {
                  return jobs::resolve_submitter(state.db, caller);
                }));
  // Only files inside the data folder are copied: a copy would be served
  // from there afterwards, wherever the original lay.
  const fs::path& data_dir = *state.data_dir;
  const bool has_source = co_await runtime::run_blocking(
      state.blocking_pool, [&] { return jobs::names_file_inside(old.source_path, data_dir); });
  if (!has_source) co_return Refusal(409, SOURCE_GONE);

  database::JobRecord job;
  job.source_path = uploads::stored_file_path(*state.data_dir / "inbox", old.original_name);
  ORVANE_CO_TRY(job.size, co_await runtime::run_blocking(state.blocking_pool, [&] {
                  return copy_new_file(old.source_path, job.source_path);
                }));
  // Whatever does not end up in a stored job is removed again.
  uploads::UploadCleanup copies;
  copies.add(job.source_path);
  if (old.prepared_path) {
    const fs::path copy =
        *state.data_dir / "prepared" / fmt::format("reprint-{}.pdf", new_uuid_v4().to_string());
    ORVANE_CO_TRY(const bool copied,
                  co_await runtime::run_blocking(state.blocking_pool, [&]() -> Result<bool> {
                    if (!jobs::names_file_inside(*old.prepared_path, data_dir)) return false;
                    ORVANE_TRY(auto size, copy_new_file(*old.prepared_path, copy));
                    (void)size;
                    return true;
                  }));
    if (copied) {
      job.prepared_path = copy;
      copies.add(copy);
    }
  }

  job.id = new_uuid_v4();
  job.original_name = old.original_name;
  job.display_name = old.display_name;
  job.mime_type = old.mime_type;
  job.printer = old.printer;
  job.media = old.media;
  job.sides = old.sides;
  job.fit_to_page = old.fit_to_page;
  job.color = old.color;
  job.copies = old.copies;
  job.page_count = old.page_count;
  job.total_pages = old.total_pages;
  jobs::set_submitter(job, submitter);
  job.reprint_of_job_id = old.id;
  job.status = database::JobStatus::queued;
  job.status_message = REPRINT_MESSAGE;
  job.created_at = now_utc();
  job.updated_at = job.created_at;
  ORVANE_CO_TRY(model::Job model, co_await jobs::admit_job(state, job, copies));
  co_return std::move(model);
}

}  // namespace

vivo::ApiResult ApiImpl::retry_job(vivo::Call call, Uuid job_id) {
  ORVANE_CO_TRY(auto found, co_await jobs::find_job(*state_, job_id));
  if (!found) co_return Refusal(404, model::JOB_NOT_FOUND_MESSAGE);

  const database::JobStatus status = found->status;
  if (database::writer_expects(database::StatusWriter::requeue, status,
                               found->request_id.has_value())) {
    // Only a job that is still "ready": one that another request or the
    // worker moved on meanwhile must not be queued a second time. The change
    // announces the job.
    const database::JobStatusChange requeue{.status = database::JobStatus::queued,
                                            .message = database::REQUEUED_MESSAGE,
                                            .restart = true};
    ORVANE_CO_TRY(auto requeued,
                  co_await queue::set_job_status(*state_, database::StatusWriter::requeue, job_id,
                                                 requeue, queue::NO_STORE_RETRY));
    if (!requeued) {
      // No longer waiting: another request or a cancel came first.
      ORVANE_CO_TRY(auto current, co_await jobs::find_job(*state_, job_id));
      ORVANE_CO_CHECK(model::require_job(std::move(current)));
      co_return Refusal(409, NOT_REPRINTABLE);
    }
    ORVANE_CO_CHECK(enqueue_print_job(*state_, job_id));
    ORVANE_CO_TRY(auto model, model::job_to_model(*requeued));
    co_return jobs::job_answer(202, std::move(model));
  }
  if (!database::is_finished(status)) {
    co_return Refusal(409, NOT_REPRINTABLE);
  }

  ORVANE_CO_TRY(auto model, co_await reprint(*state_, *call.caller, *found));
  co_return jobs::job_answer(202, std::move(model));
}

}  // namespace orvane::api
