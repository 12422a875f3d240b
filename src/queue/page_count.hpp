// Counting the pages of a PDF file: our examination program reads it
// (queue/pdf_examination.hpp); the count's texts are those of
// pdf-examine/examination_rules.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "pdf-examine/examination_rules.hpp"
#include "queue/pdf_examination.hpp"

namespace orvane::queue {

// Message of a count that could not be run (no work folder, the program
// cannot be started).
inline constexpr std::string_view PAGE_COUNT_TASK_FAILED = "PDF 页数统计任务异常";

// A count, and where the counted PDF ends when it could not be read whole and
// the bytes after its last "%%EOF" line were left out.
struct PdfPageCount {
  std::uint32_t pages = 0;
  std::optional<std::uint64_t> read_up_to;
};

// The pages of the PDF at `path`, counted by the examination program. Errors
// in the plain wording: "无法解析 {path}" with the cause (the library's or the
// system's error, the limit that its streams passed, or why the program gave
// no answer: its memory cap, its time limit); in the printable wording the
// texts for the job's owner (PDF_ENCRYPTED_MESSAGE, PDF_DAMAGED_MESSAGE, also
// for a PDF past the program's cap or limit, PDF_FILE_UNREADABLE_MESSAGE);
// in both the count's own checks ("PDF 页数过大", "PDF 不包含可打印页面",
// "PDF 页数超出支持范围"), and PAGE_COUNT_TASK_FAILED with the reason as cause.
boost::asio::awaitable<Result<PdfPageCount>> examine_page_count(
    PdfExaminer examiner, std::filesystem::path path,
    pdf_examine::Wording wording = pdf_examine::Wording::plain);

// Why the count of a job's PDF gave no pages, in both wordings: `plain` for
// the server's log, `printable` for the job's owner.
struct PageCountFailure {
  Error plain;
  Error printable;
  // The count could not be run, or the server's means failed it
  // (PAGE_COUNT_TASK_FAILED): nothing is known of the PDF.
  bool server_failed = false;
};

// The count of a job's PDF before it prints: examine_page_count with its
// failure in both wordings, from one run of the program.
boost::asio::awaitable<Result<PdfPageCount, PageCountFailure>> examine_job_page_count(
    PdfExaminer examiner, std::filesystem::path path);

// examine_page_count's pages alone.
boost::asio::awaitable<Result<std::uint32_t>> spawn_pdf_page_count(
    PdfExaminer examiner, std::filesystem::path path,
    pdf_examine::Wording wording = pdf_examine::Wording::plain);

}  // namespace orvane::queue
