// Start-up of the application state: the recovery of what a previous stop
// cut short, then the state with its background tasks.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "api/app_state.hpp"
#include "common/error.hpp"
#include "database/database.hpp"
#include "queue/background_tasks.hpp"
#include "queue/pipeline_services.hpp"
#include "runtime/server_config.hpp"

namespace orvane::startup {

// Status message of jobs that a stop caught before they reached CUPS.
inline constexpr std::string_view INTERRUPTED_JOB_MESSAGE =
    "服务处理任务时中断；请确认打印机状态后重试";
inline constexpr std::string_view INTERRUPTED_JOBS_RECOVERED =
    "已将服务中断时未提交的打印任务标记为失败";
inline constexpr std::string_view ABANDONED_FILES_REMOVED = "已删除服务中断时未完成的上传文件";
inline constexpr std::string_view ABANDONED_FILES_FAILED = "无法清理服务中断时未完成的上传文件";
inline constexpr std::string_view ABANDONED_WORK_FOLDERS_REMOVED =
    "已删除服务中断时遗留的转换临时目录";

// Marks jobs that a previous stop interrupted before they reached CUPS as
// failed (those whose change the store refuses by a task that asks again),
// removes the files that the stop left without an owner, creates the bus,
// starts the heartbeat and the background `tasks` (an empty entry is not
// started), and puts the jobs still "queued" back into the print queue,
// oldest first. The state holds `services` and hands them to the tasks.
// Tasks run on `executor`.
Result<std::shared_ptr<api::AppState>> build_app_state(
    const boost::asio::any_io_executor& executor, database::Database db, database::DataDir data_dir,
    runtime::ServerConfig config, queue::PipelineServices services, queue::BackgroundTasks tasks);

}  // namespace orvane::startup
