// Which pages may change state with a cookie. A browser sends its cookies
// with every request to this server, also from a page of another origin
// (another port of the same host included): a request that changes state
// with a cookie must come from this server's own pages, or name no origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vivo/http_types.hpp"

namespace orvane::vivo {

// The answer text of a request refused for its origin.
inline constexpr std::string_view FOREIGN_ORIGIN_MESSAGE = "请求来源无效";

// POST, PUT, PATCH and DELETE.
bool changes_state(HttpMethod method);

// The origin of an absolute URL as browsers write it in Origin
// ("http://host:port", without a default port); nothing when the URL has
// none (an opaque origin such as "null", or no URL at all).
std::optional<std::string> origin_of(std::string_view url);

// The request's own origin: its Host header's authority over http.
std::optional<std::string> own_origin(std::string_view host);

// Whether every Origin header of the request names one of the allowed
// origins (none allowed when both are empty). A request without Origin passes.
bool origins_allowed(const HeaderMap& headers, const std::optional<std::string>& own,
                     const std::optional<std::string>& public_origin);

}  // namespace orvane::vivo
