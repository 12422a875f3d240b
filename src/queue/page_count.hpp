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

// Loads the PDF and counts the pages of its page tree. Blocking.
// Errors: "无法解析 {path}" (cause: the library's or system's error),
// "PDF 页数过大", "PDF 不包含可打印页面", "PDF 页数超出支持范围".
Result<std::uint32_t> count_pdf_pages(const std::filesystem::path& path);

// count_pdf_pages on the blocking pool. A task that ends abnormally gives
// PAGE_COUNT_TASK_FAILED with the failure as its cause.
boost::asio::awaitable<Result<std::uint32_t>> spawn_pdf_page_count(runtime::BlockingPool pool,
                                                                   std::filesystem::path path);

}  // namespace orvane::queue
