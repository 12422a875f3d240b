#include "api/api_impl.hpp"

#include "api/caller_lookup.hpp"
#include "api/error_responses.hpp"
#include "database/settings.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::api {

// The lookups hash the token and query the store behind its lock: they run on
// the blocking pool, never on the I/O thread that serves the request.
vivo::Awaitable<Result<std::optional<vivo::CallerIdentity>>> ApiImpl::caller_from_cookie(
    const vivo::CookieJar& cookies, std::string_view name) {
  const AppState& state = *state_;
  const std::optional<std::string_view> value = cookies.get(name);
  co_return co_await runtime::run_blocking(state.blocking_pool, [&state, name, value] {
    return identify_by_cookie(state.db, name, value);
  });
}

vivo::Awaitable<Result<std::optional<vivo::CallerIdentity>>> ApiImpl::caller_from_bearer(
    const vivo::HeaderMap& headers, std::string_view name) {
  const AppState& state = *state_;
  const std::optional<std::string_view> value = headers.first(name);
  co_return co_await runtime::run_blocking(
      state.blocking_pool, [&state, value] { return identify_by_bearer(state.db, value); });
}

// The configured address wins over the stored one, as for invitations; a
// store that cannot be read gives none.
vivo::Awaitable<std::optional<std::string>> ApiImpl::public_address() {
  const AppState& state = *state_;
  if (state.server_config->public_url) co_return *state.server_config->public_url;
  auto read = [&state]() -> std::optional<std::string> {
    auto settings = database::blocking::load_settings(state.db);
    if (!settings || settings->public_url.empty()) return std::nullopt;
    return settings->public_url;
  };
  co_return co_await runtime::run_blocking(state.blocking_pool, read);
}

vivo::Awaitable<Result<vivo::HttpResponse>> ApiImpl::internal_error_response(
    Error error, std::string_view span) {
  co_return internal_error_answer(error, span);
}

}  // namespace orvane::api
