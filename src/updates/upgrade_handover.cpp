/*
 * Starts an upgrade by giving the system's job launcher a full command line and waiting for that
 * launcher alone. hand_over_upgrade makes the log's folder first, so the job has somewhere to
 * write, then builds the arguments under a fresh label and awaits the caller's runner. A folder
 * error ends it before anything is launched.
 */
#include "updates/upgrade_handover.hpp"

#include <system_error>

#include <fmt/format.h>

#include "common/blocking.hpp"
#include "common/os_error.hpp"

namespace orvane::updates {
namespace {

namespace asio = boost::asio;

// Folders are made with default permissions, which the server's file-creation
// mask narrows to the owner.
Status create_log_folder(const std::filesystem::path& update_log) {
  std::error_code ec;
  std::filesystem::create_directories(update_log.parent_path(), ec);
  // An existing folder leaves `ec` clear, so later upgrades pass here too.
  if (ec) return Error(os_error_text(ec.value()));
  return {};
}

}  // namespace

std::string job_label(Timestamp now) {
  return fmt::format("{}{}", JOB_LABEL_PREFIX, unix_millis(now));
}

std::vector<std::string> job_launcher_arguments(std::string_view label,
                                                const std::filesystem::path& update_log,
                                                const std::filesystem::path& control_program,
                                                std::string_view version) {
  // Both streams name one log. The "--" ends the launcher's own options, so "--version" and
  // "--json" reach the control program.
  return {"submit",
          "-l",
          std::string(label),
          "-o",
          update_log.string(),
          "-e",
          update_log.string(),
          "--",
          control_program.string(),
          "upgrade",
          "--version",
          std::string(version),
          "--json"};
}

asio::awaitable<Status> hand_over_upgrade(UpgradeHandover handover,
                                          asio::any_io_executor blocking) {
  // Refers into the coroutine's own by-value parameter, which lives in its frame and so outlasts
  // the co_await below.
  const std::filesystem::path& log = handover.update_log;
  ORVANE_CO_CHECK(co_await run_blocking(blocking, [&log] { return create_log_folder(log); }));

  process::CommandSpec spec;
  spec.program = handover.job_launcher;
  spec.args = job_launcher_arguments(job_label(now_utc()), handover.update_log,
                                     handover.control_program, handover.version);
  spec.timeout = handover.time_limit;
  // A refusal then comes back as output with `success` false, which lets the last branch quote the
  // launcher's standard error.
  spec.allow_failure = true;
  auto output = co_await handover.run(std::move(spec));
  if (!output) {
    co_return Error(std::string(HANDOVER_NOT_STARTED)).caused_by(output.error().report());
  }
  if (!output->success) {
    co_return Error(fmt::format("{}：{}", HANDOVER_NOT_STARTED, output->stderr_text));
  }
  co_return Status{};
}

}  // namespace orvane::updates
