/*
 * Talks to the CUPS scheduler through libcups to submit files, look up printers and follow jobs.
 * Incoming text is checked for NUL bytes before it becomes a C string. A state query asks by IPP
 * first and falls back to the printer's job list; both paths map the raw number with
 * cups_job_state_from_ipp, so their answers compare equal. What libcups allocates is freed in the
 * function that obtained it, through small owner types or by hand.
 */
#include "cups/cups_jobs.hpp"

#include <cups/cups.h>

#include <memory>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace orvane::cups {
namespace {

// libcups's last error of this thread, or "未知错误".
std::string last_cups_error() {
  const char* text = cupsLastErrorString();
  if (text == nullptr || *text == '\0') return "未知错误";
  return utf8_lossy(text);
}

// libcups takes C strings, which end at the first NUL, so "a\0b" would arrive as "a". Callers
// refuse such text rather than pass on a shortened name or path.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// Frees a libcups option array.
class OptionArray {
 public:
  OptionArray() = default;
  // Not copyable, because two owners of one options_ pointer would free it twice.
  OptionArray(const OptionArray&) = delete;
  OptionArray& operator=(const OptionArray&) = delete;
  ~OptionArray() {
    if (count_ > 0 && options_ != nullptr) cupsFreeOptions(count_, options_);
  }
  bool add(const std::string& name, const std::string& value) {
    // cupsAddOption returns the new number of options. A name that is already in the array only
    // has its value replaced, so the count stays the same and add gives false; this relies on
    // PrintOptions holding unique names.
    const int count = cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
    if (count <= count_) return false;
    count_ = count;
    return true;
  }
  int count() const { return count_; }
  cups_option_t* options() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

}  // namespace

CupsJobState cups_job_state_from_ipp(int job_state) {
  if (job_state >= 3 && job_state <= 9) {
    // The enumerators pending to completed must keep the IPP order, since the number is cast
    // directly: 3 gives 0 (pending), 5 gives 2 (processing) and 9 gives 6 (completed). A value
    // such as 12 becomes other with 12 kept for the log text.
    return {static_cast<CupsJobState::Kind>(job_state - 3), 0};
  }
  return {CupsJobState::Kind::other, job_state};
}

std::string to_string(const CupsJobState& state) {
  using Kind = CupsJobState::Kind;
  switch (state.kind) {
    case Kind::pending:
      return "pending";
    case Kind::held:
      return "held";
    case Kind::processing:
      return "processing";
    case Kind::processing_stopped:
      return "processing-stopped";
    case Kind::canceled:
      return "canceled";
    case Kind::aborted:
      return "aborted";
    case Kind::completed:
      return "completed";
    case Kind::not_listed:
      return "not-listed";
    case Kind::other:
      break;
  }
  return fmt::format("other({})", state.other);
}

Result<std::pair<std::string, std::string>> cups_option_cstrings(
    const std::pair<std::string, std::string>& option) {
  if (has_nul(option.first)) return Error("打印选项名称无效");
  if (has_nul(option.second)) return Error("打印选项值无效");
  return option;
}

Result<std::int32_t> submit_cups_job(std::string_view printer, const std::filesystem::path& file,
                                     std::string_view title, const PrintOptions& options) {
  if (has_nul(printer)) return Error("打印机名称无效");
  if (has_nul(file.native())) return Error("打印文件路径无效");
  if (has_nul(title)) return Error("打印任务名称无效");
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(options.size());
  for (const auto& option : options) {
    // Every pair is checked before the option array is built, so a bad option ends the call before
    // anything is sent.
    ORVANE_TRY(auto pair, cups_option_cstrings(option));
    texts.push_back(std::move(pair));
  }

  const std::string printer_text(printer);
  const std::string title_text(title);
  int job = 0;
  {
    // Lives only in this block, so the options stay valid during cupsPrintFile and are freed on
    // both the early return and the normal path.
    OptionArray array;
    for (const auto& [name, value] : texts) {
      if (!array.add(name, value)) return Error("无法创建 CUPS 打印选项");
    }
    job = cupsPrintFile(printer_text.c_str(), file.c_str(), title_text.c_str(), array.count(),
                        array.options());
  }
  // cupsPrintFile gives 0 on failure; real job numbers are positive.
  if (job <= 0) return Error(fmt::format("CUPS 无法提交打印任务：{}", last_cups_error()));
  return static_cast<std::int32_t>(job);
}

// Asks by job number alone, with the job's URI both as the operation attribute and as the resource
// path, so no printer name is needed here.
Result<CupsJobStatus> query_job_attributes(std::int32_t job_id) {
  const std::string job_uri = fmt::format("ipp://localhost/jobs/{}", job_id);
  const std::string resource = fmt::format("/jobs/{}", job_id);

  IppPtr request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
  if (!request) return Error("CUPS 无法创建 IPP 请求");
  if (ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                   job_uri.c_str()) == nullptr) {
    return Error("CUPS 无法设置打印任务 URI");
  }
  // cupsDoRequest consumes the request.
  IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request.release(), resource.c_str()));
  if (!response) return Error(fmt::format("CUPS IPP 请求失败：{}", last_cups_error()));
  ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
  // A reply without job-state becomes an error instead of a guessed state, which makes
  // query_cups_job_state go on to the job list.
  if (state == nullptr) return Error("CUPS IPP 响应没有 job-state");

  CupsJobStatus status;
  status.state = cups_job_state_from_ipp(ippGetInteger(state, 0));
  ipp_attribute_t* impressions =
      ippFindAttribute(response.get(), "job-impressions-completed", IPP_TAG_INTEGER);
  if (impressions != nullptr) {
    const int count = ippGetInteger(impressions, 0);
    // A negative count is left out, as the cast would turn -1 into 4294967295. A missing attribute
    // likewise leaves the field empty, which differs from a count of 0.
    if (count >= 0) status.impressions_completed = static_cast<std::uint32_t>(count);
  }
  return status;
}

Result<bool> cups_printer_exists(std::string_view printer) {
  if (has_nul(printer)) return Error("打印机名称无效");
  const std::string printer_uri = fmt::format("ipp://localhost/printers/{}", printer);
  IppPtr request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
  if (!request) return Error("CUPS 无法创建 IPP 请求");
  if (ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                   printer_uri.c_str()) == nullptr) {
    return Error("CUPS 无法创建 IPP 请求");
  }
  // Only the reply's status is used below, so the request asks for a single small attribute
  // instead of the full set.
  const char* const requested = "printer-name";
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1,
                nullptr, &requested);
  // cupsDoRequest consumes the request.
  IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request.release(), "/"));
  if (!response) return Error(fmt::format("CUPS IPP 请求失败：{}", last_cups_error()));
  const ipp_status_t status = ippGetStatusCode(response.get());
  // Must come before the range test: "not found" is itself one of the codes from
  // IPP_STATUS_ERROR_BAD_REQUEST upward and would otherwise be reported as an error instead of
  // false.
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return false;
  if (status >= IPP_STATUS_ERROR_BAD_REQUEST) {
    return Error(fmt::format("CUPS IPP 请求失败：{}", last_cups_error()));
  }
  return true;
}

Result<std::vector<CupsJobEntry>> list_cups_jobs(std::string_view printer) {
  if (has_nul(printer)) return Error("打印机名称无效");
  const std::string printer_text(printer);
  cups_job_t* jobs = nullptr;
  // The 0 asks for the jobs of all users, not just those of the calling user.
  const int count = cupsGetJobs(&jobs, printer_text.c_str(), 0, CUPS_WHICHJOBS_ALL);
  if (count < 0) {
    if (jobs != nullptr) cupsFreeJobs(0, jobs);
    return Error("无法读取 CUPS 打印任务");
  }
  std::vector<CupsJobEntry> entries;
  if (jobs != nullptr) {
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      entries.push_back({jobs[i].id, cups_job_state_from_ipp(static_cast<int>(jobs[i].state)),
                         jobs[i].title != nullptr ? utf8_lossy(jobs[i].title) : std::string()});
    }
    // Each entry holds its own copy of the title, so the array can be freed before the entries are
    // returned.
    cupsFreeJobs(count, jobs);
  }
  return entries;
}

Result<CupsJobState> job_state_from_list(std::string_view printer, std::int32_t job_id) {
  ORVANE_TRY(const auto jobs, list_cups_jobs(printer));
  for (const auto& job : jobs) {
    if (job.id == job_id) return job.state;
  }
  // A job missing from a readable list is a successful answer, not an error; only a list that
  // cannot be read fails.
  return CupsJobState{CupsJobState::Kind::not_listed, 0};
}

Result<CupsJobStatus> combine_job_state_answers(Result<CupsJobStatus> ipp,
                                                const std::function<Result<CupsJobState>()>& list) {
  // list is a function so that the second request is made only when the IPP answer has failed.
  if (ipp) return ipp;
  auto listed = list();
  if (listed) return CupsJobStatus{*listed, std::nullopt};
  return Error(fmt::format("无法读取 CUPS 打印任务：{}；{}", ipp.error().message(),
                           listed.error().message()));
}

Result<CupsJobStatus> query_cups_job_state(std::string_view printer, std::int32_t job_id) {
  // The lambda may capture by reference because combine_job_state_answers calls it, if at all,
  // before returning.
  return combine_job_state_answers(query_job_attributes(job_id),
                                   [&] { return job_state_from_list(printer, job_id); });
}

}  // namespace orvane::cups
