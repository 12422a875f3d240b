#include "queue/print_worker.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/blocking_pool.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "cups/print_options.hpp"
#include "cups/printers.hpp"
#include "cups/request_id.hpp"
#include "database/jobs.hpp"
#include "events/job_event.hpp"
#include "queue/conversion_check.hpp"
#include "queue/document_kind.hpp"
#include "queue/file_names.hpp"
#include "queue/job_tracking.hpp"
#include "queue/office_conversion.hpp"
#include "queue/page_count.hpp"
#include "queue/page_count_backfill.hpp"
#include "vivo/models/model_conversions.hpp"

namespace orvane::queue {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using database::JobRecord;
using database::JobStatus;

namespace {

// The statuses in which the worker still owns a job.
constexpr std::array<JobStatus, 1> kQueued{JobStatus::queued};
constexpr std::array<JobStatus, 1> kConverting{JobStatus::converting};
constexpr std::array<JobStatus, 2> kInHand{JobStatus::queued, JobStatus::converting};

// The job left the states the worker expects (cancelled, deleted, or taken
// by another writer): the worker lets it go without a write.
struct LetGo {};

// gcc 12 may destroy a non-trivial temporary argument of a call inside a
// co_await twice: such arguments are passed as named objects here.
const std::optional<std::string> kNoRequestId;
const std::optional<fs::path> kNoPath;

// A step either goes on with a value, lets the job go, or fails the job.
template <class T>
using Step = std::variant<T, LetGo, Error>;

Error fs_error(const std::error_code& ec) { return Error(ec.message()); }

boost::asio::awaitable<Result<std::optional<JobRecord>>> find_job_async(
    const api::QueueContext& ctx, const Uuid& id) {
  co_return co_await api::run_blocking(ctx.blocking_pool,
                                       [&] { return database::find_job(ctx.db, id); });
}

boost::asio::awaitable<Result<std::optional<JobRecord>>> set_status_async(
    const api::QueueContext& ctx, const Uuid& id, std::span<const JobStatus> expected,
    JobStatus status, std::string_view message, const std::optional<std::string>& request_id,
    const std::optional<fs::path>& prepared) {
  co_return co_await api::run_blocking(ctx.blocking_pool, [&] {
    return set_job_status(ctx.db, ctx.event_bus, id, expected, status, message, request_id,
                          prepared);
  });
}

// Removes a converted job's output folder ("prepared/<job id>") with
// whatever it holds: what a failed conversion leaves, also the temporary file
// of a converter killed at its time limit, must not outlive it.
boost::asio::awaitable<void> discard_output(const api::QueueContext& ctx, fs::path output) {
  co_await api::run_blocking(ctx.blocking_pool, [&] {
    std::error_code ec;
    fs::remove_all(output.parent_path(), ec);
    if (ec) {
      log::warn(log::kQueue, "无法删除转换输出目录",
                {{"path", output.parent_path().string()}, {"error", ec.message()}});
    }
  });
}

// A new empty folder "orvane-job-XXXXXX" under the conversion root, 0700.
Result<fs::path> make_work_folder() {
  std::string pattern =
      (conversion_temp_root() / fmt::format("{}XXXXXX", WORK_FOLDER_PREFIX)).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error(std::error_code(errno, std::generic_category()).message());
  }
  return fs::path(pattern);
}

boost::asio::awaitable<Status> convert_picture(const api::QueueContext& ctx,
                                               const PipelineServices& services,
                                               const JobRecord& job, const fs::path& output) {
  CommandSpec spec;
  spec.program = services.image_tool;
  spec.args = {"-s", "format", "pdf", job.source_path.string(), "--out", output.string()};
  spec.timeout = IMAGE_TOOL_TIMEOUT;
  auto ran = co_await services.run(std::move(spec));
  if (!ran) co_return std::move(ran).error();
  const std::string label(IMAGE_CONVERSION_LABEL);
  co_return co_await check_converted_pdf(ctx.blocking_pool, output, label);
}

boost::asio::awaitable<Status> convert_office(const api::QueueContext& ctx, const JobRecord& job,
                                              const DocumentKind& kind, const fs::path& output) {
  ORVANE_CO_TRY(const fs::path work,
                co_await api::run_blocking(ctx.blocking_pool, [] { return make_work_folder(); }));
  const fs::path copy = work / office_copy_name(job.original_name);
  Status copied = co_await api::run_blocking(ctx.blocking_pool, [&]() -> Status {
    std::error_code ec;
    fs::copy_file(job.source_path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return fs_error(ec);
    return {};
  });
  Status converted = copied;
  if (copied) {
    const std::string subcommand(kind.wps_subcommand);
    const std::chrono::nanoseconds timeout = OFFICE_CONVERSION_TIMEOUT;
    converted = co_await convert_office_document(ctx, copy, work, output, subcommand, timeout);
  }
  co_await api::run_blocking(ctx.blocking_pool, [&] {
    std::error_code ec;
    fs::remove_all(work, ec);
    if (ec) {
      log::warn(log::kQueue, "无法删除转换临时目录",
                {{"path", work.string()}, {"error", ec.message()}});
    }
  });
  co_return converted;
}

// Step 3: the job's final PDF, converting it when the route asks for it.
// `converted` tells whether the PDF is the job's own output file.
boost::asio::awaitable<Result<fs::path>> final_pdf(const api::QueueContext& ctx,
                                                   const PipelineServices& services,
                                                   const JobRecord& job, bool& converted) {
  converted = false;
  if (job.prepared_path) {
    const fs::path preview = *job.prepared_path;
    const bool usable = co_await api::run_blocking(ctx.blocking_pool, [&] {
      std::error_code ec;
      return fs::is_regular_file(preview, ec);
    });
    if (usable) co_return preview;
  }
  const DocumentKind kind = classify_document(job.original_name);
  switch (kind.kind) {
    case DocumentKind::Kind::Pdf:
      co_return job.source_path;
    case DocumentKind::Kind::Unsupported:
      co_return Error(
          fmt::format("暂不支持 .{} 格式", file_extension_lowercase(job.original_name)));
    case DocumentKind::Kind::Image:
    case DocumentKind::Kind::Office:
      break;
  }
  ORVANE_CO_TRY(const fs::path output, co_await prepare_output_path(ctx, job));
  // (No co_await inside a conditional expression: gcc 12 miscompiles it.)
  Status made;
  if (kind.kind == DocumentKind::Kind::Image) {
    made = co_await convert_picture(ctx, services, job, output);
  } else {
    made = co_await convert_office(ctx, job, kind, output);
  }
  if (!made) {
    co_await discard_output(ctx, output);
    co_return std::move(made).error();
  }
  converted = true;
  co_return output;
}

// Withdraws a CUPS job whose print job was cancelled or deleted while it was
// being handed over.
boost::asio::awaitable<void> withdraw_cups_job(const PipelineServices& services, const Uuid& job_id,
                                               const std::string& request_id) {
  CommandSpec spec;
  spec.program = std::string(CANCEL_PROGRAM);
  spec.args = {request_id};
  spec.timeout = CANCEL_TIMEOUT;
  auto ran = co_await services.run(std::move(spec));
  if (!ran) {
    log::warn(log::kQueue, "无法取消已提交的 CUPS 打印任务",
              {{"job", job_id.to_string()},
               {"request_id", request_id},
               {"error", ran.error().message()}});
  }
}

boost::asio::awaitable<Result<std::int32_t>> submit(const api::QueueContext& ctx,
                                                    const PipelineServices& services,
                                                    const JobRecord& job, const fs::path& pdf,
                                                    const cups::PrintOptions& options) {
  try {
    co_return co_await api::run_blocking(ctx.blocking_pool, [&] {
      return services.cups->submit_job(job.printer, pdf, job.original_name, options);
    });
  } catch (const std::exception&) {
    co_return Error(std::string(CUPS_SUBMIT_TASK_FAILED));
  }
}

// Steps 2 to 12 for a job that was "queued" when taken. An error fails the
// job; LetGo leaves it to whoever changed it.
boost::asio::awaitable<Step<std::monostate>> print_job(const api::QueueContext& ctx,
                                                       const PipelineServices& services,
                                                       const JobRecord& queued) {
  const Uuid id = queued.id;
  auto preparing = co_await set_status_async(ctx, id, kQueued, JobStatus::converting,
                                             PREPARING_MESSAGE, kNoRequestId, kNoPath);
  if (!preparing) co_return std::move(preparing).error();
  if (!*preparing) co_return LetGo{};
  const JobRecord job = std::move(**preparing);

  bool converted = false;
  auto pdf = co_await final_pdf(ctx, services, job, converted);
  if (!pdf) co_return std::move(pdf).error();

  co_await record_page_count(ctx, id, *pdf, job.copies);

  const std::optional<fs::path> prepared = *pdf;
  auto sending = co_await set_status_async(ctx, id, kConverting, JobStatus::converting,
                                           SENDING_MESSAGE, kNoRequestId, prepared);
  if (!sending) co_return std::move(sending).error();
  if (!*sending) {
    // Deleted while converting: its output must not outlive it.
    auto still = co_await find_job_async(ctx, id);
    if (converted && still && !*still) co_await discard_output(ctx, *pdf);
    co_return LetGo{};
  }

  auto reread = co_await find_job_async(ctx, id);
  if (!reread) co_return std::move(reread).error();
  auto current = vivo::require_job(std::move(*reread));
  if (!current) co_return std::move(current).error();
  const JobRecord& ready = *current;

  // A PDF that cannot be read would be stopped by the CUPS filters and stay
  // "submitted" for the whole tracking: fail it here with the reason, in
  // words for its owner (an encrypted PDF says so; no server path).
  if (!ready.page_count) {
    auto pages = co_await spawn_pdf_page_count(ctx.blocking_pool, *pdf, &count_printable_pdf_pages);
    if (!pages) co_return std::move(pages).error();
  }

  ORVANE_CO_CHECK(cups::validate_printer_name(ready.printer));
  ORVANE_CO_TRY(const auto names, co_await cups::list_printer_names(services.run));
  if (std::find(names.begin(), names.end(), ready.printer) == names.end()) {
    co_return Error(fmt::format("找不到打印机 {}", ready.printer));
  }
  const cups::PrintOptions options = cups::print_options_for_job(ready);

  // Last look before CUPS gets the job: a cancel or delete meanwhile wins.
  auto before = co_await find_job_async(ctx, id);
  if (!before) co_return std::move(before).error();
  if (!*before || (*before)->status != database::job_status_text(JobStatus::converting)) {
    co_return LetGo{};
  }

  auto number = co_await submit(ctx, services, ready, *pdf, options);
  if (!number) co_return std::move(number).error();
  const std::string request_id = cups::make_request_id(ready.printer, *number);
  const std::optional<std::string> stored_request_id = request_id;

  auto submitted = co_await set_status_async(ctx, id, kConverting, JobStatus::submitted,
                                             SUBMITTED_MESSAGE, stored_request_id, kNoPath);
  if (!submitted || !*submitted) {
    // Cancelled or deleted while CUPS took it: CUPS must not print it.
    co_await withdraw_cups_job(services, id, request_id);
    if (!submitted) co_return std::move(submitted).error();
    co_return LetGo{};
  }

  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, track_submitted_job(ctx, std::move(**submitted), request_id, services),
                 asio::detached);
  co_return std::monostate{};
}

}  // namespace

Result<std::optional<JobRecord>> set_job_status(const database::Database& db,
                                                const events::EventBus& bus, const Uuid& job_id,
                                                std::span<const JobStatus> expected,
                                                JobStatus status, std::string_view message,
                                                const std::optional<std::string>& request_id,
                                                const std::optional<fs::path>& prepared_path) {
  if (expected.empty() || expected.size() > 2) return Error("unexpected status list");
  auto attempt = expected.size() == 1
                     ? database::update_job_status_if(db, job_id, {expected[0]}, status, message,
                                                      request_id, prepared_path)
                     : database::update_job_status_if(db, job_id, {expected[0], expected[1]},
                                                      status, message, request_id, prepared_path);
  ORVANE_TRY(auto updated, std::move(attempt));
  if (!updated) return updated;
  ORVANE_TRY(const auto model, vivo::job_to_model(*updated));
  events::publish_job_event(bus, model);
  return updated;
}

boost::asio::awaitable<Result<fs::path>> prepare_output_path(const api::QueueContext& ctx,
                                                             const JobRecord& job) {
  const fs::path folder = *ctx.data_dir / "prepared" / job.id.to_string();
  co_return co_await api::run_blocking(ctx.blocking_pool, [&]() -> Result<fs::path> {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fs_error(ec);
    return folder / PRINT_READY_FILE_NAME;
  });
}

std::string failure_text(const Error& error) {
  const std::string& text = error.message();
  auto parsed = parse_json_strict(text);
  if (parsed && parsed->is_object()) {
    const auto member = parsed->find("message");
    if (member != parsed->end() && member->is_string()) return member->get<std::string>();
  }
  return text;
}

boost::asio::awaitable<void> process_print_job(const api::QueueContext& ctx,
                                               const PipelineServices& services, Uuid job_id) {
  auto found = co_await find_job_async(ctx, job_id);
  if (!found || !*found || (*found)->status != database::job_status_text(JobStatus::queued)) {
    co_return;
  }
  auto outcome = co_await print_job(ctx, services, **found);
  if (auto* error = std::get_if<Error>(&outcome)) {
    const std::string text = failure_text(*error);
    log::warn(log::kQueue, "打印任务处理失败", {{"job", job_id.to_string()}, {"error", text}});
    // Only a job still in the worker's hands becomes "failed"; errors here
    // are dropped.
    auto failed = co_await set_status_async(ctx, job_id, kInHand, JobStatus::failed, text,
                                            kNoRequestId, kNoPath);
    (void)failed;
  }
}

boost::asio::awaitable<void> run_print_queue(api::QueueContext ctx,
                                             api::PrintQueueReceiver receiver,
                                             PipelineServices services) {
  for (;;) {
    auto job_id = co_await receiver.receive();
    if (!job_id) co_return;
    try {
      co_await process_print_job(ctx, services, *job_id);
    } catch (const std::exception& e) {
      // A blocking task that died must not end the worker.
      log::warn(log::kQueue, "打印任务处理失败",
                {{"job", job_id->to_string()}, {"error", e.what()}});
    }
  }
}

}  // namespace orvane::queue
