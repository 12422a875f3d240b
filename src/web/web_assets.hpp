// The browser interface compiled into the program, and how its files are served.
#pragma once

#include <span>
#include <string_view>

namespace orvane::web {

// One embedded file: its path below the site root (no leading "/") and its bytes.
struct WebAsset {
  std::string_view path;
  std::string_view bytes;
};

// Every embedded file, sorted by path in byte order. The bytes live for the whole program.
extern const std::span<const WebAsset> WEB_ASSETS;

// A response to a request that no API route took. `body` borrows the embedded bytes (or a static
// text), so the response can be sent without copying. An empty `cache_control` means the header
// is not sent.
struct WebResponse {
  unsigned status = 200;
  std::string_view content_type;
  std::string_view cache_control;
  std::string_view body;
};

// The embedded file at exactly `path` (byte comparison, case-sensitive); every "\" in `path` is
// read as "/". Null when there is none.
const WebAsset* find_web_asset(std::string_view path);

// Serves an embedded file for a request target as sent (still percent-encoded); a query after
// "?" is not part of the path and is ignored. Leading "/" are removed; a ".." segment answers 404;
// the empty path and any path without a "." that names no file (a route of the page itself) serve
// "index.html"; other unknown paths answer 404.
WebResponse serve_web_asset(std::string_view uri_path);

// 404 with the plain text "Not Found".
WebResponse not_found_response();

}  // namespace orvane::web
