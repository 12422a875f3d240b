#include "queue/page_count_backfill.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/time.hpp"
#include "database/jobs.hpp"
#include "events/job_event.hpp"
#include "model/model_conversions.hpp"
#include "queue/page_count.hpp"

namespace orvane::queue {
namespace {

constexpr std::string_view kUpdatePageCount =
    "UPDATE jobs SET page_count = ?2, total_pages = ?3, completed_pages = CASE WHEN status = "
    "'completed' AND completed_pages IS NULL THEN ?3 ELSE completed_pages END, updated_at = ?4 "
    "WHERE id = ?1";

// Stores the counts; gives the job as stored afterwards, or none when it is gone.
Result<std::optional<database::JobRecord>> store_page_count(const database::Database& db,
                                                            const Uuid& job_id, std::uint32_t pages,
                                                            std::uint32_t total) {
  {
    ORVANE_TRY(auto lock, database::lock_database(db));
    ORVANE_TRY(const int changed, lock->execute(kUpdatePageCount, {job_id.to_string(), pages, total,
                                                                   format_store_time(now_utc())}));
    if (changed == 0) return std::optional<database::JobRecord>();
  }
  return database::find_job(db, job_id);
}

Result<std::vector<database::JobRecord>> jobs_missing_page_count(const database::Database& db) {
  ORVANE_TRY(auto lock, database::lock_database(db));
  ORVANE_TRY(auto statement,
             lock->query(fmt::format("SELECT {} FROM jobs WHERE prepared_path IS NOT NULL AND "
                                     "page_count IS NULL ORDER BY created_at",
                                     database::JOB_COLUMNS)));
  return database::read_jobs(statement);
}

}  // namespace

boost::asio::awaitable<void> record_page_count(runtime::QueueContext ctx, Uuid job_id,
                                               std::filesystem::path pdf_path,
                                               std::uint8_t copies) {
  const std::string job_text = job_id.to_string();
  auto pages = co_await spawn_pdf_page_count(ctx.blocking_pool, pdf_path);
  if (!pages) {
    log::warn(log::kQueue, "无法读取最终 PDF 页数",
              {{"job", job_text}, {"path", pdf_path.string()}, {"error", pages.error().message()}});
    co_return;
  }
  const std::uint32_t total = *pages * copies;

  Result<std::optional<database::JobRecord>> stored = std::optional<database::JobRecord>();
  try {
    stored = co_await runtime::run_blocking(ctx.blocking_pool, [&ctx, &job_id, n = *pages, total] {
      return store_page_count(ctx.db, job_id, n, total);
    });
  } catch (const std::exception& e) {
    stored = Error(e.what());
  }
  if (!stored) {
    log::warn(log::kQueue, "无法保存打印任务页数",
              {{"job", job_text}, {"error", stored.error().message()}});
    co_return;
  }
  if (!*stored) co_return;
  auto model = model::job_to_model(**stored);
  if (model) events::publish_job_event(ctx.event_bus, *model);
}

boost::asio::awaitable<void> backfill_page_counts(runtime::QueueContext ctx) {
  Result<std::vector<database::JobRecord>> jobs = std::vector<database::JobRecord>();
  try {
    jobs = co_await runtime::run_blocking(ctx.blocking_pool,
                                          [&ctx] { return jobs_missing_page_count(ctx.db); });
  } catch (const std::exception& e) {
    jobs = Error(e.what());
  }
  if (!jobs) {
    log::warn(log::kQueue, "无法读取待补全页数的打印任务", {{"error", jobs.error().message()}});
    co_return;
  }
  for (const auto& job : *jobs) {
    if (!job.prepared_path) continue;
    co_await record_page_count(ctx, job.id, *job.prepared_path, job.copies);
  }
}

}  // namespace orvane::queue
