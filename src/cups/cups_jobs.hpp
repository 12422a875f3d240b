// Submission of PDF files to CUPS and the state of CUPS jobs, through libcups.
// Every function here blocks: run each call on the blocking pool, wholly on
// one thread (libcups keeps its last error and connection per thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "cups/print_options.hpp"

namespace orvane::cups {

// The state of one CUPS job. pending..completed are IPP job-state 3..9.
struct CupsJobState {
  enum class Kind {
    pending,
    held,
    processing,
    processing_stopped,
    canceled,
    aborted,
    completed,
    not_listed,  // the printer's job list does not hold the job
    other,       // any other job-state number (in `other`)
  };
  Kind kind = Kind::not_listed;
  int other = 0;

  friend bool operator==(const CupsJobState&, const CupsJobState&) = default;
};

// IPP job-state number to state: 3..9 to pending..completed, else other.
CupsJobState cups_job_state_from_ipp(int job_state);

// "pending", "held", ..., "not-listed", "other(N)": for logs and tests.
std::string to_string(const CupsJobState& state);

struct CupsJobStatus {
  CupsJobState state;
  std::optional<std::uint32_t> impressions_completed;

  friend bool operator==(const CupsJobStatus&, const CupsJobStatus&) = default;
};

// The pair as two texts that libcups can take; a NUL inside fails with
// "打印选项名称无效" / "打印选项值无效".
Result<std::pair<std::string, std::string>> cups_option_cstrings(
    const std::pair<std::string, std::string>& option);

// cupsPrintFile with the options; gives the CUPS job number.
// Errors: "打印机名称无效" / "打印文件路径无效" / "打印任务名称无效" (a NUL
// inside), the option errors above, "无法创建 CUPS 打印选项",
// "CUPS 无法提交打印任务：{libcups text}".
Result<std::int32_t> submit_cups_job(std::string_view printer, const std::filesystem::path& file,
                                     std::string_view title, const PrintOptions& options);

// The job's state and printed impressions by IPP Get-Job-Attributes; when
// that fails, its state from the printer's job list (no impressions). When
// both fail: "无法读取 CUPS 打印任务：{IPP error}；{list error}".
Result<CupsJobStatus> query_cups_job_state(std::string_view printer, std::int32_t job_id);

// Whether the scheduler knows the printer, by IPP Get-Printer-Attributes:
// false only when it answers that there is no such printer; an error when it
// cannot be asked ("CUPS IPP 请求失败：{libcups text}").
Result<bool> cups_printer_exists(std::string_view printer);

// The two halves of query_cups_job_state.
Result<CupsJobStatus> query_job_attributes(std::int32_t job_id);
Result<CupsJobState> job_state_from_list(std::string_view printer, std::int32_t job_id);
// How the halves combine: the IPP answer; else the list's state; else the
// joint error.
Result<CupsJobStatus> combine_job_state_answers(Result<CupsJobStatus> ipp,
                                                const std::function<Result<CupsJobState>()>& list);

// One entry of a printer's CUPS job list.
struct CupsJobEntry {
  std::int32_t id = 0;
  CupsJobState state;
  std::string title;
};

// Every job (all users, active and completed) of the printer, as libcups
// lists it; "无法读取 CUPS 打印任务" when the list cannot be read.
Result<std::vector<CupsJobEntry>> list_cups_jobs(std::string_view printer);

}  // namespace orvane::cups
