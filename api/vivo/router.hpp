// The router: the route table of the 36 operations, 405 answers, HEAD, the
// web-interface fallback and the security headers around every answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vivo/descriptor_room.hpp"
#include "vivo/http_types.hpp"
#include "vivo/multipart.hpp"
#include "vivo/response.hpp"
#include "vivo/vivo_api.hpp"

namespace orvane::vivo {

// The most that the body extraction of an API operation reads from one
// request (1025 MiB). Multipart bodies are streamed to disk within it.
inline constexpr std::uint64_t REQUEST_BODY_LIMIT = 1'074'790'400;
// JSON request bodies are buffered whole, so they get a small limit of their own.
inline constexpr std::size_t JSON_BODY_LIMIT = 1'048'576;

// One request as the router sees it: the head, and the body still unread.
struct Request {
  HttpMethod method = HttpMethod::get;
  std::string method_text;  // as sent, for 405 and logs
  std::string target;       // the request target as sent (path and query)
  HeaderMap headers;
  BodySource* body = nullptr;  // never null while the router runs
  // Where the descriptors the request opens are counted, when they are.
  DescriptorRoom* descriptors = nullptr;
};

// Answers requests whose path matches no route (the embedded web interface).
// Gets the request target as sent. It never reads a body.
using WebFallback = std::function<HttpResponse(std::string_view target)>;

struct RouterOptions {
  std::shared_ptr<VivoApi> api;
  // The blocking pool: validation and JSON writing run there.
  boost::asio::any_io_executor blocking;
  // Default: 404 "Not Found" for every path.
  WebFallback fallback;
  std::size_t json_body_limit = JSON_BODY_LIMIT;
};

// What dispatch selects for a method and a path.
struct RouteMatch {
  enum class Kind { operation, method_not_allowed, fallback };
  Kind kind = Kind::fallback;
  std::string_view operation_id;             // for `operation`
  std::string allow;                         // for `method_not_allowed`: "GET, HEAD"
  std::vector<std::string_view> raw_params;  // path segments bound to {name}, still encoded
};

class Router {
 public:
  explicit Router(RouterOptions options);

  // Answers one request. Never fails; the answer carries the security headers.
  // A HEAD request gets the GET answer; the connection leaves its body out.
  boost::asio::awaitable<HttpResponse> handle(Request& request) const;

  // The route that `method` and the path of `target` select.
  RouteMatch match(HttpMethod method, std::string_view target) const;

  const RouterOptions& options() const { return options_; }

 private:
  struct Table;
  RouterOptions options_;
  std::shared_ptr<const Table> table_;
};

std::shared_ptr<const Router> build_router(RouterOptions options);

// Sets the four security headers on an answer, replacing values already present.
void add_security_headers(HttpResponse& response);

}  // namespace orvane::vivo
