// The print-queue worker: the one consumer of the print queue. For each job
// id, in the order sent, it brings the job's PDF into place (the confirmed
// preview, the uploaded PDF, or a conversion of a picture or an Office
// document), counts it, checks the printer, hands it to CUPS with the job's
// options and starts the job's tracking task.
//
// A job is changed only while it still has the status the worker expects, so
// a cancel or a delete while the job converts is never undone and such a job
// is not printed. While the store refuses the worker's reads or writes, the
// worker keeps the job and asks again (store_retry.hpp): the jobs behind it,
// which would meet the same store, wait in the queue in their order.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/job_status.hpp"
#include "database/jobs.hpp"
#include "database/records.hpp"
#include "events/event_bus.hpp"
#include "queue/pipeline_services.hpp"
#include "runtime/print_queue.hpp"
#include "runtime/queue_context.hpp"

namespace orvane::queue {

inline constexpr std::string_view PREPARING_MESSAGE = "正在准备打印文件";
inline constexpr std::string_view SENDING_MESSAGE = "正在发送到系统打印队列";
inline constexpr std::string_view SUBMITTED_MESSAGE = "已进入系统打印队列";
inline constexpr std::string_view IMAGE_CONVERSION_LABEL = "图片转换";
inline constexpr std::string_view CUPS_SUBMIT_TASK_FAILED = "CUPS 提交打印任务异常";

// File name of a converted job's PDF inside "prepared/<job id>".
inline constexpr std::string_view PRINT_READY_FILE_NAME = "print-ready.pdf";
// Prefix of a conversion's work folder under the conversion root.
inline constexpr std::string_view WORK_FOLDER_PREFIX = "orvane-job-";

inline constexpr std::chrono::seconds IMAGE_TOOL_TIMEOUT{120};
inline constexpr std::chrono::seconds OFFICE_CONVERSION_TIMEOUT{600};

// The picture tool's memory cap. Its own limits keep the decoded samples of a
// picture within 512 MiB, beside the file of at most 512 MiB it reads. A tool
// built with AddressSanitizer (the test build) reserves terabytes of address
// space at start and cannot run under any cap: there its own limits hold alone.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::optional<std::uint64_t> IMAGE_TOOL_MEMORY_LIMIT = std::nullopt;
#else
inline constexpr std::optional<std::uint64_t> IMAGE_TOOL_MEMORY_LIMIT = 1536ULL << 20;
#endif

// Takes job ids until every sending half of the queue is gone; one job at a
// time. Never stops because of a job.
boost::asio::awaitable<void> run_print_queue(runtime::QueueContext ctx,
                                             runtime::PrintQueueReceiver receiver,
                                             PipelineServices services);

// Handles one job id as the worker does (skips ids whose job is not "queued").
boost::asio::awaitable<void> process_print_job(const runtime::QueueContext& ctx,
                                               const PipelineServices& services, Uuid job_id);

// Creates "prepared/<job id>" in the data folder (with parents) and gives the
// path of its "print-ready.pdf" (not created).
boost::asio::awaitable<Result<std::filesystem::path>> prepare_output_path(
    const runtime::QueueContext& ctx, const database::JobRecord& job);

// The status message of a failed job: the error's outermost message, or, when
// that is a JSON object with a string member "message", that member.
std::string failure_text(const Error& error);

}  // namespace orvane::queue
