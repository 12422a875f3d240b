// Storing page counts on jobs, and the start-up task that fills in the
// counts still missing.
#pragma once

#include <cstdint>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "queue/pdf_examination.hpp"
#include "runtime/queue_context.hpp"

namespace orvane::queue {

// Counts the job's final PDF (with `examiner`), stores page_count and total_pages (pages x
// copies; a completed job without completed pages gets the total as its
// completed pages) and publishes the changed job. Every failure is logged at
// WARN and swallowed; a job deleted meanwhile is skipped silently.
boost::asio::awaitable<void> record_page_count(runtime::QueueContext ctx, PdfExaminer examiner,
                                               Uuid job_id, std::filesystem::path pdf_path,
                                               std::uint8_t copies);

// The same with a count made already (`pages`, or why there is none).
boost::asio::awaitable<void> store_page_count(runtime::QueueContext ctx, Uuid job_id,
                                              std::filesystem::path pdf_path,
                                              Result<std::uint32_t> pages, std::uint8_t copies);

// The WARN of a job's final PDF whose pages could not be counted.
void warn_page_count_unreadable(const Uuid& job_id, const std::filesystem::path& pdf_path,
                                const Error& error);

// Records the counts of every job that has a final PDF but no page count,
// oldest first, one after the other; then ends.
boost::asio::awaitable<void> backfill_page_counts(runtime::QueueContext ctx, PdfExaminer examiner);

}  // namespace orvane::queue
