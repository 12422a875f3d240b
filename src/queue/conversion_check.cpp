#include "queue/conversion_check.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "queue/blank_pages.hpp"
#include "queue/pdf_limits.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;

std::string no_pdf_message(std::string_view label) {
  return fmt::format("{} 没有生成可打印的 PDF", label);
}

// The text of an exception that ended a blocking task.
std::string task_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

boost::asio::awaitable<Status> check_converted_pdf(runtime::BlockingPool pool, fs::path path,
                                                   std::string label) {
  const boost::asio::any_io_executor blocking = pool->get_executor();
  struct Metadata {
    int error_number = 0;
    bool usable = false;
  };
  std::optional<Metadata> metadata;
  std::exception_ptr failure;
  try {
    metadata = co_await orvane::run_blocking(blocking, [&path] {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) return Metadata{errno, false};
      return Metadata{0, S_ISREG(st.st_mode) && st.st_size > 0};
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return Error(no_pdf_message(label)).caused_by(task_failure_text(failure));
  if (metadata->error_number != 0) {
    co_return Error(no_pdf_message(label)).caused_by(os_error_text(metadata->error_number));
  }
  if (!metadata->usable) co_return Error(no_pdf_message(label));
  co_return Status{};
}

boost::asio::awaitable<Status> take_converted_pdf(runtime::BlockingPool pool, fs::path source,
                                                  fs::path target, std::string label) {
  ORVANE_CO_CHECK(co_await check_converted_pdf(pool, source, label));
  const boost::asio::any_io_executor blocking = pool->get_executor();

  // Contents and permission bits; a file at the target is replaced.
  std::optional<Status> copied;
  try {
    copied = co_await orvane::run_blocking(blocking, [&source, &target]() -> Status {
      std::error_code ec;
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
      if (ec) return Error(os_error_text(ec.value()));
      return {};
    });
  } catch (...) {
    copied = Error(std::string(BACKGROUND_TASK_FAILED));
  }
  co_return std::move(*copied);
}

boost::asio::awaitable<Status> finish_conversion(runtime::BlockingPool pool, fs::path source,
                                                 fs::path target, std::string label) {
  ORVANE_CO_CHECK(co_await take_converted_pdf(pool, source, target, label));
  const boost::asio::any_io_executor blocking = pool->get_executor();

  std::optional<Result<std::size_t>> removed;
  std::exception_ptr failure;
  const auto permit = co_await pdf_read_permits().acquire();
  try {
    removed = co_await orvane::run_blocking(blocking,
                                            [&target] { return remove_blank_inner_pages(target); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log::warn(log::QUEUE, "空白页检查任务异常，保留原始转换结果",
              {{"provider", label}, {"error", task_failure_text(failure)}});
  } else if (!*removed) {
    log::warn(log::QUEUE, "无法检查文档转换的空白页，保留原始转换结果",
              {{"provider", label}, {"error", removed->error().message()}});
  } else if (**removed > 0) {
    log::info(log::QUEUE, "已移除文档转换产生的空白内页",
              {{"provider", label}, {"removed", std::to_string(**removed)}});
  }
  co_return Status{};
}

}  // namespace orvane::queue
