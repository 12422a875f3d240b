// Counting the pages of a PDF file.
#pragma once

#include <cstdint>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::queue {

// The most pages a counted PDF may have.
inline constexpr std::uint32_t MAX_PDF_PAGES = 1'000'000;

// Message of a counting task that ended abnormally.
inline constexpr std::string_view PAGE_COUNT_TASK_FAILED = "PDF 页数统计任务异常";

// Loads the PDF and counts the pages of its page tree, decoding no more than
// PAGE_COUNT_LIMITS (queue/pdf_limits.hpp) allow. Blocking.
// Errors: "无法解析 {path}" (cause: the library's or system's error, or the
// limit that the file's streams passed), "PDF 页数过大", "PDF 不包含可打印页面",
// "PDF 页数超出支持范围".
Result<std::uint32_t> count_pdf_pages(const std::filesystem::path& path);

// What a job says when the PDF it is about to print cannot be read.
inline constexpr std::string_view PDF_ENCRYPTED_MESSAGE = "PDF 已加密，无法打印";
inline constexpr std::string_view PDF_DAMAGED_MESSAGE = "PDF 文件已损坏或不是有效的 PDF，无法打印";
inline constexpr std::string_view PDF_FILE_UNREADABLE_MESSAGE = "无法读取要打印的 PDF 文件";

// count_pdf_pages in words for the job's owner, who must not see the
// server's paths: PDF_ENCRYPTED_MESSAGE for a PDF that needs a password,
// PDF_DAMAGED_MESSAGE for a file that is no readable PDF or whose streams
// decode past the limits,
// PDF_FILE_UNREADABLE_MESSAGE when the file itself cannot be opened or read
// (the library's or system's error as cause); the count's own errors are the
// same. Blocking.
Result<std::uint32_t> count_printable_pdf_pages(const std::filesystem::path& path);

// A blocking page count: count_pdf_pages or count_printable_pdf_pages.
using PageCounter = Result<std::uint32_t> (*)(const std::filesystem::path&);

// `count` on the blocking pool, once a PDF read permit is free
// (pdf_read_permits). A task that ends abnormally gives
// PAGE_COUNT_TASK_FAILED with the failure as its cause.
boost::asio::awaitable<Result<std::uint32_t>> spawn_pdf_page_count(
    runtime::BlockingPool pool, std::filesystem::path path, PageCounter count = &count_pdf_pages);

}  // namespace orvane::queue
