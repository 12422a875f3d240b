// Operations whose bodies have not been written yet. Each answers through the
// common 500 until its API group provides it; remove an operation from here
// when its real body lands.
#include "api/api_impl.hpp"

namespace orvane::api {
namespace {

Error not_provided() { return Error("这个功能尚未提供"); }

}  // namespace

vivo::ApiResult ApiImpl::list_jobs(vivo::HttpMethod, std::string, vivo::CookieJar,
                                   vivo::CallerIdentity, vivo::ListJobsQuery) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_job(vivo::HttpMethod, std::string, vivo::CookieJar,
                                 vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::delete_job(vivo::HttpMethod, std::string, vivo::CookieJar,
                                    vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::rename_job(vivo::HttpMethod, std::string, vivo::CookieJar,
                                    vivo::CallerIdentity, Uuid, vivo::JobRenameRequest) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::cancel_job(vivo::HttpMethod, std::string, vivo::CookieJar,
                                    vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::download_job_file(vivo::HttpMethod, std::string, vivo::CookieJar,
                                           vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::retry_job(vivo::HttpMethod, std::string, vivo::CookieJar,
                                   vivo::CallerIdentity, Uuid) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::convert_document_preview(vivo::HttpMethod, std::string, vivo::CookieJar,
                                                  vivo::CallerIdentity, vivo::MultipartReader&) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::upload_files(vivo::HttpMethod, std::string, vivo::CookieJar,
                                      vivo::CallerIdentity, vivo::MultipartReader&) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::upload_prepared_files(vivo::HttpMethod, std::string, vivo::CookieJar,
                                               vivo::CallerIdentity, vivo::MultipartReader&) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::get_share_target(vivo::HttpMethod, std::string, vivo::CookieJar) {
  co_return not_provided();
}

vivo::ApiResult ApiImpl::post_share_target(vivo::HttpMethod, std::string, vivo::CookieJar,
                                           vivo::CallerIdentity, vivo::MultipartReader&) {
  co_return not_provided();
}

}  // namespace orvane::api
