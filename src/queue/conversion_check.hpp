// The steps a converter's output passes before it counts as a job's PDF: the
// output check, the copy to the target, and the blank-page removal.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "queue/pdf_examination.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::queue {

// The file exists, is a regular file itself (a symbolic link is none: a
// confined converter could point one at any file of the server's) and is not
// empty; its contents are not looked at. Error "{label} 没有生成可打印的 PDF",
// with the system's error as cause when the file cannot be read.
boost::asio::awaitable<Status> check_converted_pdf(runtime::BlockingPool pool,
                                                   std::filesystem::path path, std::string label);

// Checks the converter's output and copies its contents and permission bits
// to `target` (replacing a file there): a confined converter writes only in
// its work folder, the server takes what it made from there. A target that
// cannot be written gives "无法写入 PDF 文件：{the system's reason}".
boost::asio::awaitable<Status> take_converted_pdf(runtime::BlockingPool pool,
                                                  std::filesystem::path source,
                                                  std::filesystem::path target, std::string label);

// take_converted_pdf, then has the examination program remove blank inner
// pages from the copy (the copy is then replaced at once by one without
// them). A failed removal is logged at WARN and the copy stays as the
// converter made it; only the check and the copy can fail.
boost::asio::awaitable<Status> finish_conversion(PdfExaminer examiner, std::filesystem::path source,
                                                 std::filesystem::path target, std::string label);

// The message of a blocking file task that ended abnormally.
inline constexpr std::string_view BACKGROUND_TASK_FAILED = "background task failed";

// The text of the exception that ended a blocking task.
std::string task_failure_text(const std::exception_ptr& failure);

}  // namespace orvane::queue
