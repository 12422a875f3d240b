#include "queue/page_count_backfill.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "database/jobs.hpp"
#include "queue/job_state.hpp"
#include "queue/page_count.hpp"

namespace orvane::queue {
boost::asio::awaitable<void> record_page_count(runtime::QueueContext ctx, PdfExaminer examiner,
                                               Uuid job_id, std::filesystem::path pdf_path,
                                               std::uint8_t copies) {
  auto pages = co_await spawn_pdf_page_count(std::move(examiner), pdf_path);
  co_await store_page_count(std::move(ctx), job_id, std::move(pdf_path), std::move(pages), copies);
}

void warn_page_count_unreadable(const Uuid& job_id, const std::filesystem::path& pdf_path,
                                const Error& error) {
  log::warn(log::QUEUE, "无法读取最终 PDF 页数",
            {{"job", job_id.to_string()}, {"path", pdf_path.string()}, {"error", error.message()}});
}

boost::asio::awaitable<void> store_page_count(runtime::QueueContext ctx, Uuid job_id,
                                              std::filesystem::path pdf_path,
                                              Result<std::uint32_t> pages, std::uint8_t copies) {
  const std::string job_text = job_id.to_string();
  if (!pages) {
    warn_page_count_unreadable(job_id, pdf_path, pages.error());
    co_return;
  }
  const std::uint32_t total = *pages * copies;

  Result<std::optional<database::JobRecord>> stored = std::optional<database::JobRecord>();
  try {
    stored = co_await runtime::run_blocking(ctx.blocking_pool, [&ctx, &job_id, n = *pages, total] {
      return database::blocking::store_page_count(ctx.db, job_id, n, total);
    });
  } catch (const std::exception& e) {
    stored = Error(e.what());
  }
  if (!stored) {
    log::warn(log::QUEUE, "无法保存打印任务页数",
              {{"job", job_text}, {"error", stored.error().message()}});
    co_return;
  }
  if (!*stored) co_return;
  auto published = publish_job(ctx.event_bus, **stored);
  (void)published;  // a job whose model cannot be written is not announced
}

boost::asio::awaitable<void> backfill_page_counts(runtime::QueueContext ctx, PdfExaminer examiner) {
  Result<std::vector<database::JobRecord>> jobs = std::vector<database::JobRecord>();
  try {
    jobs = co_await runtime::run_blocking(ctx.blocking_pool, [&ctx] {
      return database::blocking::list_jobs_missing_page_count(ctx.db);
    });
  } catch (const std::exception& e) {
    jobs = Error(e.what());
  }
  if (!jobs) {
    log::warn(log::QUEUE, "无法读取待补全页数的打印任务", {{"error", jobs.error().message()}});
    co_return;
  }
  for (const auto& job : *jobs) {
    if (!job.prepared_path) continue;
    co_await record_page_count(ctx, examiner, job.id, *job.prepared_path, job.copies);
  }
}

}  // namespace orvane::queue
