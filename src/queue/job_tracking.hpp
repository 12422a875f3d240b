// Following a job that CUPS holds: a poll of its CUPS state every two
// seconds for at most 1800 seconds of waking time, written into the store,
// the job's history and the event bus while the job is still "submitted" or
// "printing". At start-up the jobs that CUPS held are followed again. A
// store that refuses is asked again (store_retry.hpp) until it takes what
// CUPS reported, also past the deadline: no job stays "printing" because the
// store could not be written when CUPS finished it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "cups/cups_jobs.hpp"
#include "database/job_status.hpp"
#include "database/records.hpp"
#include "database/status_door.hpp"
#include "queue/pipeline_services.hpp"
#include "runtime/queue_context.hpp"

namespace orvane::queue {

inline constexpr std::string_view JOB_PRINTER_MISMATCH = "打印任务与打印机不匹配";
inline constexpr std::string_view CUPS_QUERY_TASK_FAILED = "CUPS 状态查询任务异常";
inline constexpr std::string_view CUPS_STATE_UNREADABLE = "无法读取 CUPS 打印任务状态";
inline constexpr std::string_view TRACKING_STOPPED = "CUPS 打印任务跟踪已停止";
inline constexpr std::string_view RECOVERED_TRACKING_STOPPED = "恢复的 CUPS 打印任务跟踪已停止";
inline constexpr std::string_view TRACKING_RECOVERY_FAILED = "无法恢复 CUPS 打印任务跟踪";
inline constexpr std::string_view TRACKING_RECOVERED = "数据库已恢复，CUPS 打印任务跟踪继续";
// A job whose printer was removed from CUPS ("{}": the printer).
inline constexpr std::string_view PRINTER_NOT_FOUND = "找不到打印机 {}";

// The job status and message that a CUPS state stands for, and whether the
// tracking ends once it is written.
struct TrackedStatus {
  database::JobStatus status;
  std::string_view message;
  bool final = false;
};

// None for NotListed and Other: nothing is written for them.
std::optional<TrackedStatus> tracked_status(const cups::CupsJobState& state);

// Printed pages of one poll: the smaller of the impressions and the job's
// total pages when both are known; for Completed without impressions the
// total; else the impressions.
std::optional<std::uint32_t> printed_pages(const cups::CupsJobStatus& status,
                                           std::optional<std::uint32_t> total_pages);

// The change that the tracking writes for what CUPS reports of `job`: the
// mapped status and message, the printed pages, now; none for NotListed and
// Other. A finished status (database::is_finished) ends the tracking.
std::optional<database::JobStatusChange> tracked_change(const cups::CupsJobStatus& status,
                                                        const database::JobRecord& job);

// What CUPS reports of `job`, held under `request_id`, asked on the blocking
// pool as each poll asks it. Errors: the printer name's, the request id's,
// "打印任务与打印机不匹配" when the request id names another printer,
// "CUPS 状态查询任务异常" when the blocking task dies, the query's own.
boost::asio::awaitable<Result<cups::CupsJobStatus>> query_cups_job(const runtime::QueueContext& ctx,
                                                                   const PipelineServices& services,
                                                                   const database::JobRecord& job,
                                                                   const std::string& request_id);

// Follows the job until CUPS reports an end, the job leaves "submitted" and
// "printing", the job is gone ("找不到打印任务") or the deadline passes.
// Failed polls are logged and retried, so is the store; a model error ends it.
boost::asio::awaitable<Status> track_cups_job(runtime::QueueContext ctx, database::JobRecord job,
                                              std::string request_id, PipelineServices services);

// The task bodies of the worker's and the start-up's tracking: they log an
// error end at WARN.
boost::asio::awaitable<void> track_submitted_job(runtime::QueueContext ctx, database::JobRecord job,
                                                 std::string request_id, PipelineServices services);
boost::asio::awaitable<void> track_recovered_job(runtime::QueueContext ctx, database::JobRecord job,
                                                 std::string request_id, PipelineServices services);

// Starts a tracking task for every job that CUPS held when the server
// stopped ("submitted" or "printing" with a request id), oldest first.
boost::asio::awaitable<void> recover_cups_tracking(runtime::QueueContext ctx,
                                                   PipelineServices services);

}  // namespace orvane::queue
