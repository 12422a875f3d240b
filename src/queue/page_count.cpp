#include "queue/page_count.hpp"

#include <string>
#include <utility>

namespace orvane::queue {

boost::asio::awaitable<Result<PdfPageCount, PageCountFailure>> examine_job_page_count(
    PdfExaminer examiner, std::filesystem::path path) {
  using pdf_examine::Answer;
  using pdf_examine::Wording;
  const auto both = [](Error error) { return PageCountFailure{error, error, false}; };
  auto answer = co_await examine_pdf(std::move(examiner), Examination::count, path);
  if (!answer) {
    const Error error =
        Error(std::string(PAGE_COUNT_TASK_FAILED)).caused_by(answer.error().message());
    co_return PageCountFailure{error, error, true};
  }
  pdf_examine::Refusal refusal = pdf_examine::Refusal::damaged;
  std::string cause;
  switch (answer->kind) {
    case Answer::Kind::pages: {
      auto pages = pdf_examine::checked_count(answer->number);
      if (!pages) co_return both(std::move(pages).error());
      co_return PdfPageCount{*pages, answer->read_up_to};
    }
    case Answer::Kind::refused:
      refusal = answer->refusal;
      cause = answer->texts.front();
      break;
    case Answer::Kind::removed:
    case Answer::Kind::failed:
      cause = pdf_examine::answer_error(*answer).message();
      break;
  }
  co_return PageCountFailure{pdf_examine::unreadable_pdf(refusal, cause, path, Wording::plain),
                             pdf_examine::unreadable_pdf(refusal, cause, path, Wording::printable),
                             false};
}

boost::asio::awaitable<Result<PdfPageCount>> examine_page_count(PdfExaminer examiner,
                                                                std::filesystem::path path,
                                                                pdf_examine::Wording wording) {
  auto counted = co_await examine_job_page_count(std::move(examiner), std::move(path));
  if (counted) co_return std::move(*counted);
  PageCountFailure failure = std::move(counted).error();
  co_return wording == pdf_examine::Wording::plain ? std::move(failure.plain)
                                                   : std::move(failure.printable);
}

boost::asio::awaitable<Result<std::uint32_t>> spawn_pdf_page_count(PdfExaminer examiner,
                                                                   std::filesystem::path path,
                                                                   pdf_examine::Wording wording) {
  auto counted = co_await examine_page_count(std::move(examiner), std::move(path), wording);
  if (!counted) co_return std::move(counted).error();
  co_return counted->pages;
}

}  // namespace orvane::queue
