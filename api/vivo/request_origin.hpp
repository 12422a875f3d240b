// Which pages may change state with a cookie. A browser sends its cookies
// with every request to this server, also from a page of another origin
// (another port of the same host included): a request that changes state
// with a cookie must come from this server's own pages, or name no origin.
//
// A browser says where a request comes from in its own Sec-Fetch-Site
// header, which no page can set; that decides first. A browser without it is
// judged by Origin against the addresses this server is reached at: the Host
// the request arrived with, the address a reverse proxy in front says the
// browser used, and the public address. Trusting a proxy's headers costs
// nothing here: a page of another origin cannot add them to its requests
// (they are not among the headers a form or a plain fetch may send), and
// clients other than browsers need no protection from pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The browser's own word on where the request comes from: nothing when the
// request has no Sec-Fetch-Site header; otherwise whether every one says
// "same-origin" (this server's pages) or "none" (a navigation the user
// started: a typed address, a bookmark, the share sheet).
std::optional<bool> fetch_site_allows(const HeaderMap& headers);

// The origins at which a reverse proxy in front says the browser reached this
// server: X-Forwarded-Host with X-Forwarded-Proto, and the first element of
// Forwarded (its host and proto). A missing host is the request's `host`, a
// missing scheme http. None without those headers.
std::vector<std::string> forwarded_origins(const HeaderMap& headers, std::string_view host);

// Whether every Origin header of the request names one of `allowed`. A
// request without Origin passes.
bool origins_allowed(const HeaderMap& headers, const std::vector<std::string>& allowed);

}  // namespace orvane::vivo
