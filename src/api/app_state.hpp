// The application state: the one record that every HTTP operation and every
// background task shares, built once at start-up.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "api/access/access_support.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "events/event_bus.hpp"
#include "runtime/background_tasks.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/print_queue.hpp"
#include "runtime/queue_context.hpp"
#include "runtime/server_config.hpp"
#include "runtime/task_group.hpp"
#include "runtime/update_config.hpp"

namespace orvane::api {

inline constexpr std::string_view INTERRUPTED_JOBS_RECOVERED =
    "已将服务中断时未提交的打印任务标记为失败";
inline constexpr std::string_view ABANDONED_FILES_REMOVED = "已删除服务中断时未完成的上传文件";
inline constexpr std::string_view ABANDONED_FILES_FAILED = "无法清理服务中断时未完成的上传文件";
inline constexpr std::string_view ABANDONED_WORK_FOLDERS_REMOVED =
    "已删除服务中断时遗留的转换临时目录";

struct AppState {
  runtime::QueueContext queue_context;
  runtime::PrintQueue queue;  // sending half of the print queue
  database::Database db;
  database::DataDir data_dir;
  std::shared_ptr<const runtime::ServerConfig> server_config;
  events::EventBus event_bus;
  std::shared_ptr<const runtime::UpdateConfig> updates;
  runtime::BlockingPool blocking_pool;

  // The receiving half of the print queue while no worker has taken it, so
  // that queued jobs wait instead of failing to enqueue.
  std::shared_ptr<runtime::PrintQueueReceiver> unclaimed_queue_receiver;

  // Password work and the setup-code gate of the access operations.
  std::shared_ptr<access::AccessState> access;

  // The heartbeat, the background tasks and the tracking tasks.
  std::shared_ptr<runtime::TaskGroup> tasks = std::make_shared<runtime::TaskGroup>();

  // Cancels the tasks and waits for them to end; run it before the runtime stops.
  boost::asio::awaitable<void> stop_tasks();

  // Waits for the work on the blocking pool to finish and its threads to
  // end; call once the runtime has stopped.
  void shutdown();
};

// The tasks of the print pipeline that the server runs.
runtime::BackgroundTasks default_background_tasks();

// Marks jobs that a previous stop interrupted before they reached CUPS as
// failed, creates the bus, starts the heartbeat and the background tasks,
// and puts the jobs still "queued" back into the print queue, oldest first.
// Tasks run on `executor`.
Result<std::shared_ptr<AppState>> build_app_state(
    const boost::asio::any_io_executor& executor, database::Database db, database::DataDir data_dir,
    runtime::ServerConfig config, runtime::BackgroundTasks tasks = default_background_tasks());

// Sends a job id into the print queue without waiting; fails with
// "打印队列已经停止" once the worker's receiving half is gone.
Status enqueue_print_job(const AppState& state, const Uuid& job_id);

}  // namespace orvane::api
