// The three operations that store uploaded documents as jobs, and the share
// target's plain redirect.
#include <string>

#include <fmt/format.h>

#include "api/api_impl.hpp"
#include "api/jobs/job_answers.hpp"
#include "api/jobs/receive_upload.hpp"
#include "api/jobs/submitter.hpp"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
using jobs::UploadMode;
using uploads::UploadFailure;

// The caller as submitter, then the upload core. The first error is the
// caller's row gone (an unexpected failure).
asio::awaitable<Result<uploads::UploadOutcome<std::vector<model::Job>>>> upload(
    const AppState& state, const vivo::CallerIdentity& caller, vivo::MultipartReader& body,
    UploadMode mode) {
  auto submitter = co_await runtime::run_blocking(
      state.blocking_pool, [&] { return jobs::resolve_submitter(state.db, caller); });
  if (!submitter) co_return std::move(submitter).error();
  co_return co_await jobs::receive_upload(state, *submitter, body, mode);
}

// 202 with the jobs; a refusal with 400, or with `too_large_status` for a file
// over the limit.
Result<vivo::ApiResponse> upload_answer(uploads::UploadOutcome<std::vector<model::Job>> outcome,
                                        unsigned too_large_status) {
  if (auto* failure = std::get_if<UploadFailure>(&outcome)) {
    switch (failure->kind) {
      case UploadFailure::Kind::bad_request:
        return jobs::error_answer(400, std::move(failure->message));
      case UploadFailure::Kind::too_large:
        return jobs::error_answer(too_large_status, std::move(failure->message));
      case UploadFailure::Kind::internal:
        return std::move(*failure->error);
    }
  }
  return vivo::ApiResponse::json(202, model::UploadResult{std::move(std::get<0>(outcome))},
                                 model::serialize_upload_result);
}

}  // namespace

vivo::ApiResult ApiImpl::upload_files(vivo::HttpMethod, std::string, vivo::CookieJar,
                                      vivo::CallerIdentity caller, vivo::MultipartReader& body) {
  ORVANE_CO_TRY(auto outcome, co_await upload(*state_, caller, body, UploadMode::direct));
  co_return upload_answer(std::move(outcome), 413);
}

vivo::ApiResult ApiImpl::upload_prepared_files(vivo::HttpMethod, std::string, vivo::CookieJar,
                                               vivo::CallerIdentity caller,
                                               vivo::MultipartReader& body) {
  ORVANE_CO_TRY(auto outcome, co_await upload(*state_, caller, body, UploadMode::prepared));
  co_return upload_answer(std::move(outcome), 413);
}

vivo::ApiResult ApiImpl::post_share_target(vivo::HttpMethod, std::string, vivo::CookieJar,
                                           vivo::CallerIdentity caller,
                                           vivo::MultipartReader& body) {
  ORVANE_CO_TRY(auto outcome, co_await upload(*state_, caller, body, UploadMode::direct));
  // A failed share answers JSON (a file over the limit too), not a redirect.
  if (std::holds_alternative<UploadFailure>(outcome))
    co_return upload_answer(std::move(outcome), 400);
  const std::size_t created = std::get<0>(outcome).size();
  co_return vivo::ApiResponse::empty(302).with(vivo::HeaderField::location,
                                               fmt::format("/?shared={}", created));
}

vivo::ApiResult ApiImpl::get_share_target(vivo::HttpMethod, std::string, vivo::CookieJar) {
  co_return vivo::ApiResponse::empty(302).with(vivo::HeaderField::location, "/");
}

}  // namespace orvane::api
