#include "api/api_impl.hpp"

#include "api/caller_lookup.hpp"
#include "api/error_responses.hpp"

namespace orvane::api {

vivo::Awaitable<std::optional<vivo::CallerIdentity>> ApiImpl::caller_from_cookie(
    const vivo::CookieJar& cookies, std::string_view name) {
  co_return identify_by_cookie(state_->db, name, cookies.get(name));
}

vivo::Awaitable<std::optional<vivo::CallerIdentity>> ApiImpl::caller_from_bearer(
    const vivo::HeaderMap& headers, std::string_view name) {
  co_return identify_by_bearer(state_->db, headers.first(name));
}

vivo::Awaitable<Result<vivo::HttpResponse>> ApiImpl::internal_error_response(
    vivo::HttpMethod, std::string, vivo::CookieJar, Error error, std::string_view span) {
  co_return internal_error_answer(error, span);
}

}  // namespace orvane::api
