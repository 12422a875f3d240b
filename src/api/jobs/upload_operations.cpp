// The three operations that store uploaded documents as jobs, and the share
// target's plain redirect.
#include <string>

#include <fmt/format.h>

#include "api/api_impl.hpp"
#include "api/jobs/receive_upload.hpp"
#include "api/jobs/submitter.hpp"
#include "api/request_room.hpp"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
using jobs::UploadMode;

// The caller as submitter, then the upload core. The first error is the
// caller's row gone (an unexpected failure).
asio::awaitable<Result<std::vector<model::Job>, Failure>> upload(const AppState& state,
                                                                 const vivo::Call& call,
                                                                 vivo::MultipartReader& body,
                                                                 UploadMode mode) {
  // One transfer however many files the form holds, admitted before any of
  // it is read.
  ORVANE_CO_TRY(const vivo::DescriptorRoom::Hold transfer, begin_transfer(call.descriptors, call));
  auto submitter = co_await runtime::run_blocking(
      state.blocking_pool, [&] { return jobs::resolve_submitter(state.db, *call.caller); });
  if (!submitter) co_return std::move(submitter).error();
  co_return co_await jobs::receive_upload(state, *submitter, body, call.descriptors, mode);
}

// 202 with the jobs.
vivo::ApiResponse upload_answer(std::vector<model::Job> jobs) {
  return vivo::ApiResponse::json(202, model::UploadResult{std::move(jobs)},
                                 model::serialize_upload_result);
}

}  // namespace

vivo::ApiResult ApiImpl::upload_files(vivo::Call call, vivo::MultipartReader& body) {
  ORVANE_CO_TRY(auto jobs, co_await upload(*state_, call, body, UploadMode::direct));
  co_return upload_answer(std::move(jobs));
}

vivo::ApiResult ApiImpl::upload_prepared_files(vivo::Call call, vivo::MultipartReader& body) {
  ORVANE_CO_TRY(auto jobs, co_await upload(*state_, call, body, UploadMode::prepared));
  co_return upload_answer(std::move(jobs));
}

vivo::ApiResult ApiImpl::post_share_target(vivo::Call call, vivo::MultipartReader& body) {
  auto jobs = co_await upload(*state_, call, body, UploadMode::direct);
  if (!jobs) {
    // A failed share answers JSON, not a redirect; a file over the limit is
    // refused as any other form fault.
    Failure failure = std::move(jobs).error();
    if (Refusal* refusal = failure.refusal(); refusal && refusal->status == 413) {
      refusal->status = 400;
    }
    co_return failure;
  }
  co_return vivo::ApiResponse::empty(302).with(vivo::HeaderField::location,
                                               fmt::format("/?shared={}", jobs->size()));
}

vivo::ApiResult ApiImpl::get_share_target(vivo::Call) {
  co_return vivo::ApiResponse::empty(302).with(vivo::HeaderField::location, "/");
}

}  // namespace orvane::api
