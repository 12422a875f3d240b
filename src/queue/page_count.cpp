#include "queue/page_count.hpp"

#include <string>
#include <utility>

namespace orvane::queue {

boost::asio::awaitable<Result<PdfPageCount>> inspect_page_count(PdfInspector inspector,
                                                                std::filesystem::path path,
                                                                pdf_inspect::Wording wording) {
  using pdf_inspect::Answer;
  auto answer = co_await inspect_pdf(std::move(inspector), Inspection::count, path);
  if (!answer) {
    co_return Error(std::string(PAGE_COUNT_TASK_FAILED)).caused_by(answer.error().message());
  }
  switch (answer->kind) {
    case Answer::Kind::pages: {
      auto pages = pdf_inspect::checked_count(answer->number);
      if (!pages) co_return std::move(pages).error();
      co_return PdfPageCount{*pages, answer->read_up_to};
    }
    case Answer::Kind::refused:
      co_return pdf_inspect::unreadable_pdf(answer->refusal, answer->texts.front(), path, wording);
    case Answer::Kind::removed:
    case Answer::Kind::failed:
      break;
  }
  co_return pdf_inspect::unreadable_pdf(
      pdf_inspect::Refusal::damaged, pdf_inspect::answer_error(*answer).message(), path, wording);
}

boost::asio::awaitable<Result<std::uint32_t>> spawn_pdf_page_count(PdfInspector inspector,
                                                                   std::filesystem::path path,
                                                                   pdf_inspect::Wording wording) {
  auto counted = co_await inspect_page_count(std::move(inspector), std::move(path), wording);
  if (!counted) co_return std::move(counted).error();
  co_return counted->pages;
}

}  // namespace orvane::queue
