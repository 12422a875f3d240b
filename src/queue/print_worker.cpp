#include "queue/print_worker.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/json.hpp"
#include "common/log.hpp"
#include "cups/cancel_job.hpp"
#include "cups/print_options.hpp"
#include "cups/printers.hpp"
#include "cups/request_id.hpp"
#include "database/jobs.hpp"
#include "model/model_conversions.hpp"
#include "queue/conversion_check.hpp"
#include "queue/converter_failure.hpp"
#include "queue/document_kind.hpp"
#include "queue/file_names.hpp"
#include "queue/file_replacement.hpp"
#include "queue/job_state.hpp"
#include "queue/job_tracking.hpp"
#include "queue/office_conversion.hpp"
#include "queue/page_count.hpp"
#include "queue/page_count_backfill.hpp"
#include "queue/store_retry.hpp"
#include "queue/work_folders.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::queue {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using database::JobRecord;
using database::JobStatus;
using database::JobStatusChange;
using database::StatusWriter;

namespace {

using namespace asio::experimental::awaitable_operators;

// What became of a job the worker took, unless it failed: handed to CUPS, or
// let go because it left the states the worker expects (cancelled, deleted,
// or taken by another writer), then without a write.
enum class Outcome { submitted, let_go };

// gcc 12 may destroy a non-trivial temporary argument of a call inside a
// co_await twice: such arguments (the status changes among them) are passed
// as named objects here.

Error fs_error(const std::error_code& ec) { return Error(ec.message()); }

// Removes a converted job's output folder ("prepared/<job id>") with
// whatever it holds: what a failed conversion leaves, also the temporary file
// of a converter killed at its time limit, must not outlive it.
boost::asio::awaitable<void> discard_output(const runtime::QueueContext& ctx, fs::path output) {
  co_await runtime::run_blocking(ctx.blocking_pool, [&] {
    std::error_code ec;
    fs::remove_all(output.parent_path(), ec);
    if (ec) {
      log::warn(log::QUEUE, "无法删除转换输出目录",
                {{"path", output.parent_path().string()}, {"error", ec.message()}});
    }
  });
}

// A new empty folder "orvane-job-XXXXXX" under the conversion root, 0700,
// held while the conversion runs.
Result<HeldWorkFolder> make_work_folder(const fs::path& data_dir) {
  return HeldWorkFolder::create(WORK_FOLDER_PREFIX, data_dir);
}

// Removes a conversion's work folder with whatever it holds.
boost::asio::awaitable<void> remove_work_folder(const runtime::QueueContext& ctx,
                                                const fs::path& work) {
  co_await runtime::run_blocking(ctx.blocking_pool, [&] {
    std::error_code ec;
    fs::remove_all(work, ec);
    if (ec) {
      log::warn(log::QUEUE, "无法删除转换临时目录",
                {{"path", work.string()}, {"error", ec.message()}});
    }
  });
}

boost::asio::awaitable<Status> convert_picture(const runtime::QueueContext& ctx,
                                               const PipelineServices& services,
                                               const JobRecord& job, const fs::path& output) {
  // The tool is confined to a folder of its own: it reads the upload where it
  // lies and writes its PDF there, and the PDF is taken to the job's folder;
  // whatever else it leaves goes with the folder.
  ORVANE_CO_TRY(const HeldWorkFolder held, co_await runtime::run_blocking(ctx.blocking_pool, [&] {
                  return make_work_folder(*ctx.data_dir);
                }));
  const fs::path made = held.path() / PRINT_READY_FILE_NAME;
  process::CommandSpec spec;
  spec.program = services.image_tool;
  spec.args = {"-s", "format", "pdf", job.source_path.string(), "--out", made.string()};
  spec.timeout = IMAGE_TOOL_TIMEOUT;
  spec.memory_limit = IMAGE_TOOL_MEMORY_LIMIT;
  // It needs no fonts and no device: the libraries' view.
  spec.confinement = process::Confinement{.work_dir = held.path(),
                                          .readable = {job.source_path},
                                          .view = process::Confinement::SystemView::libraries};
  auto ran = co_await services.run(std::move(spec));
  Status taken =
      ran ? Status{}
          : Status(converter_failure(services.image_tool, ran.error(), ConverterComplaint::reason));
  if (taken) {
    const std::string label(IMAGE_CONVERSION_LABEL);
    taken = co_await take_converted_pdf(ctx.blocking_pool, made, output, label);
  }
  co_await remove_work_folder(ctx, held.path());
  co_return taken;
}

boost::asio::awaitable<Status> convert_office(const runtime::QueueContext& ctx,
                                              const PipelineServices& services,
                                              const JobRecord& job, const DocumentKind& kind,
                                              const fs::path& output) {
  ORVANE_CO_TRY(const HeldWorkFolder held, co_await runtime::run_blocking(ctx.blocking_pool, [&] {
                  return make_work_folder(*ctx.data_dir);
                }));
  const fs::path work = held.path();
  const fs::path copy = work / office_copy_name(job.original_name);
  Status copied = co_await runtime::run_blocking(ctx.blocking_pool, [&]() -> Status {
    std::error_code ec;
    fs::copy_file(job.source_path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return fs_error(ec);
    return {};
  });
  Status converted = copied;
  if (copied) {
    const std::string subcommand(kind.wps_subcommand);
    const std::chrono::nanoseconds timeout = OFFICE_CONVERSION_TIMEOUT;
    converted =
        co_await convert_office_document(ctx, services, copy, work, output, subcommand, timeout);
  }
  co_await remove_work_folder(ctx, work);
  co_return converted;
}

// The job's final PDF, converting it when the route asks for it.
// `converted` tells whether the PDF is the job's own output file.
boost::asio::awaitable<Result<fs::path>> final_pdf(const runtime::QueueContext& ctx,
                                                   const PipelineServices& services,
                                                   const JobRecord& job, bool& converted) {
  converted = false;
  if (job.prepared_path) {
    const fs::path preview = *job.prepared_path;
    const bool usable = co_await runtime::run_blocking(ctx.blocking_pool, [&] {
      std::error_code ec;
      return fs::is_regular_file(preview, ec);
    });
    if (usable) co_return preview;
  }
  const DocumentKind kind = classify_document(job.original_name);
  switch (kind.kind) {
    case DocumentKind::Kind::pdf:
      co_return job.source_path;
    case DocumentKind::Kind::unsupported:
      co_return Error(
          fmt::format("暂不支持 .{} 格式", file_extension_lowercase(job.original_name)));
    case DocumentKind::Kind::image:
    case DocumentKind::Kind::office:
      break;
  }
  ORVANE_CO_TRY(const fs::path output, co_await prepare_output_path(ctx, job));
  // (No co_await inside a conditional expression: gcc 12 miscompiles it.)
  Status made;
  if (kind.kind == DocumentKind::Kind::image) {
    made = co_await convert_picture(ctx, services, job, output);
  } else {
    made = co_await convert_office(ctx, services, job, kind, output);
  }
  if (!made) {
    co_await discard_output(ctx, output);
    co_return std::move(made).error();
  }
  converted = true;
  co_return output;
}

// The part of the job's PDF that its count read, when the count left out the
// bytes after the PDF's last "%%EOF" line (some mail and download programs
// append them): the printer's filters cannot read the whole file either. The
// client's upload stays as it came; the part goes into the job's output file.
// A PDF of the job's own (a conversion's output, a confirmed preview) is cut
// where it lies. Gives the PDF to print.
boost::asio::awaitable<Result<fs::path>> readable_part(const runtime::QueueContext& ctx,
                                                       const JobRecord& job, const fs::path& pdf,
                                                       std::uint64_t length) {
  fs::path target = pdf;
  if (pdf == job.source_path) {
    ORVANE_CO_TRY(target, co_await prepare_output_path(ctx, job));
  }
  ORVANE_CO_CHECK(co_await runtime::run_blocking(ctx.blocking_pool, [&]() -> Status {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(pdf, ec);
    if (ec) return fs_error(ec);
    if (length == 0 || length >= size) return Error("PDF 检查程序给出的长度不在文件之内");
    return replace_with_copy(target, pdf, length);
  }));
  log::info(log::QUEUE, "已去除 PDF 结束标记之后的多余数据",
            {{"job", job.id.to_string()}, {"path", target.string()}});
  co_return target;
}

// Withdraws a CUPS job whose print job was cancelled or deleted while it was
// being handed over.
boost::asio::awaitable<void> withdraw_cups_job(const PipelineServices& services, const Uuid& job_id,
                                               const std::string& request_id) {
  auto ran = co_await cups::cancel_job(services.run, request_id);
  if (!ran) {
    log::warn(log::QUEUE, "无法取消已提交的 CUPS 打印任务",
              {{"job", job_id.to_string()},
               {"request_id", request_id},
               {"error", ran.error().message()}});
  }
}

boost::asio::awaitable<Result<std::int32_t>> submit(const runtime::QueueContext& ctx,
                                                    const PipelineServices& services,
                                                    const JobRecord& job, const fs::path& pdf,
                                                    const cups::PrintOptions& options) {
  try {
    co_return co_await runtime::run_blocking(ctx.blocking_pool, [&] {
      return services.cups->submit_job(job.printer, pdf, job.original_name, options);
    });
  } catch (const std::exception&) {
    co_return Error(std::string(CUPS_SUBMIT_TASK_FAILED));
  }
}

// A job that was "queued" when taken, up to its hand-over to CUPS: marked as
// converting, its final PDF and page count, the printer check, the submission
// and the start of its tracking. An error fails the job; Outcome::let_go
// leaves it to whoever changed it. What the store refuses is asked again.
boost::asio::awaitable<Result<Outcome>> print_job(const runtime::QueueContext& ctx,
                                                  const PipelineServices& services,
                                                  const JobRecord& queued) {
  const Uuid id = queued.id;
  const std::optional<StoreRetry> retry = store_retry(services);
  // Taking the job need not wait for the disk: a power cut that takes it
  // back leaves the job "queued", and the start-up queues it again, rightly,
  // since CUPS cannot have it yet (the change before the hand-over waits for
  // the disk, and so makes this one lasting too).
  const JobStatusChange preparing_change{
      .status = JobStatus::converting, .message = PREPARING_MESSAGE, .durable = false};
  auto preparing =
      co_await set_job_status(ctx, StatusWriter::worker_take, id, preparing_change, retry);
  if (!preparing) co_return std::move(preparing).error();
  if (!*preparing) co_return Outcome::let_go;
  const JobRecord job = std::move(**preparing);

  bool converted = false;
  auto pdf = co_await final_pdf(ctx, services, job, converted);
  if (!pdf) co_return std::move(pdf).error();

  // Counted once: a PDF that cannot be read is failed below with this run's
  // answer in its owner's words. The printer check lists CUPS's printers
  // meanwhile: neither needs the other, and each waits for a program.
  auto [counted, names] = co_await (examine_job_page_count(pdf_examiner(ctx, services), *pdf) &&
                                    cups::list_printer_names(services.run));
  if (counted && counted->read_up_to) {
    auto part = co_await readable_part(ctx, job, *pdf, *counted->read_up_to);
    if (!part) co_return std::move(part).error();
    if (*part != *pdf) converted = true;
    pdf = std::move(*part);
  }
  Result<std::uint32_t> pages = std::uint32_t{0};
  std::optional<Error> unreadable;
  if (counted) {
    pages = counted->pages;
  } else {
    PageCountFailure failure = std::move(counted).error();
    pages = std::move(failure.plain);
    unreadable = std::move(failure.printable);
  }

  // The count is stored with the step's status, in one write. It is the last
  // change before CUPS gets the job, and waits for the disk: after a power
  // cut the job is then past "queued" whatever CUPS has, and the start-up
  // fails it as interrupted for its owner to look at the printer, instead of
  // sending it again.
  JobStatusChange sending_change{
      .status = JobStatus::converting, .message = SENDING_MESSAGE, .prepared_path = *pdf};
  if (pages) {
    sending_change.page_count = *pages;
    sending_change.total_pages = *pages * job.copies;
  } else {
    warn_page_count_unreadable(id, *pdf, pages.error());
  }
  auto sending = co_await set_job_status(ctx, StatusWriter::worker_step, id, sending_change, retry);
  if (!sending) co_return std::move(sending).error();
  if (!*sending) {
    // Deleted while converting: its output must not outlive it.
    const auto still = co_await read_job(ctx, *retry, id);
    if (converted && !still) co_await discard_output(ctx, *pdf);
    co_return Outcome::let_go;
  }
  const JobRecord& ready = **sending;

  // A PDF that cannot be read would be stopped by the CUPS filters and stay
  // "submitted" for the whole tracking: fail it here with the reason, in
  // words for its owner (an encrypted PDF says so; no server path).
  if (!ready.page_count && unreadable) co_return std::move(*unreadable);

  ORVANE_CO_CHECK(cups::validate_printer_name(ready.printer));
  if (!names) co_return std::move(names).error();
  if (std::find(names->begin(), names->end(), ready.printer) == names->end()) {
    co_return Error(fmt::format(PRINTER_NOT_FOUND, ready.printer));
  }
  const cups::PrintOptions options = cups::print_options_for_job(ready);

  // Last look before CUPS gets the job: a cancel or delete meanwhile wins.
  const auto before = co_await read_job(ctx, *retry, id);
  if (!before || !database::writer_expects(StatusWriter::worker_step, before->status,
                                           before->request_id.has_value())) {
    co_return Outcome::let_go;
  }

  auto number = co_await submit(ctx, services, ready, *pdf, options);
  if (!number) co_return std::move(number).error();
  const std::string request_id = cups::make_request_id(ready.printer, *number);
  // CUPS has the job now: a store that refuses is waited for, so that the
  // job is followed once the store takes it.
  const JobStatusChange submitted_change{
      .status = JobStatus::submitted, .message = SUBMITTED_MESSAGE, .request_id = request_id};
  auto submitted =
      co_await set_job_status(ctx, StatusWriter::worker_step, id, submitted_change, retry);
  if (!submitted || !*submitted) {
    // Cancelled or deleted while CUPS took it: CUPS must not print it.
    co_await withdraw_cups_job(services, id, request_id);
    if (!submitted) co_return std::move(submitted).error();
    co_return Outcome::let_go;
  }

  const auto executor = co_await asio::this_coro::executor;
  std::string name = "CUPS tracking " + id.to_string();
  ctx.tasks->spawn(executor, std::move(name),
                   track_submitted_job(ctx, std::move(**submitted), request_id, services));
  co_return Outcome::submitted;
}

}  // namespace

boost::asio::awaitable<Result<fs::path>> prepare_output_path(const runtime::QueueContext& ctx,
                                                             const JobRecord& job) {
  const fs::path folder = *ctx.data_dir / "prepared" / job.id.to_string();
  co_return co_await runtime::run_blocking(ctx.blocking_pool, [&]() -> Result<fs::path> {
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

boost::asio::awaitable<void> process_print_job(const runtime::QueueContext& ctx,
                                               const PipelineServices& services, Uuid job_id) {
  const std::optional<StoreRetry> retry = store_retry(services);
  const auto found = co_await read_job(ctx, *retry, job_id);
  if (!found || !database::writer_expects(StatusWriter::worker_take, found->status,
                                          found->request_id.has_value())) {
    co_return;
  }
  auto outcome = co_await print_job(ctx, services, *found);
  if (!outcome) {
    const std::string text = failure_text(outcome.error());
    log::warn(log::QUEUE, "打印任务处理失败", {{"job", job_id.to_string()}, {"error", text}});
    // Only a job still in the worker's hands becomes "failed", once the
    // store takes it; a model error here leaves the stored failure unannounced.
    const JobStatusChange failed_change{.status = JobStatus::failed, .message = text};
    auto failed =
        co_await set_job_status(ctx, StatusWriter::worker_failure, job_id, failed_change, retry);
    (void)failed;
  }
}

boost::asio::awaitable<void> run_print_queue(runtime::QueueContext ctx,
                                             runtime::PrintQueueReceiver receiver,
                                             PipelineServices services) {
  for (;;) {
    auto job_id = co_await receiver.receive();
    if (!job_id) co_return;
    std::exception_ptr died;
    std::string why;
    try {
      co_await process_print_job(ctx, services, *job_id);
    } catch (const std::exception& e) {
      died = std::current_exception();
      why = e.what();
    }
    if (!died) continue;
    // The stop of the server ends the worker, also while it waits for the store.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(died);
    // A blocking task that died must not end the worker.
    log::warn(log::QUEUE, "打印任务处理失败", {{"job", job_id->to_string()}, {"error", why}});
  }
}

}  // namespace orvane::queue
