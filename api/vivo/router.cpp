/*
 * Groups the operation list by path once, at construction, then answers each request in two steps:
 * the path picks an entry, and the method picks an operation within it. `match` makes that choice,
 * and `handle` runs it, turns exceptions into a 500 and adds the security headers last. The table
 * keeps pointers and views into what `operations()` returns, so that list must outlive the router.
 * Captured parameters are views into the request target, which must stay unchanged until the
 * handler is done.
 */
#include "vivo/router.hpp"

#include <algorithm>
#include <exception>

#include "common/log.hpp"
#include "vivo/extract.hpp"
#include "vivo/operations.hpp"

namespace orvane::vivo {
namespace {

namespace asio = boost::asio;

// The path must not be empty, as its first character is dropped unread. With a leading slash there
// are as many segments as slashes, which `find` relies on.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  // "/a/b" gives "a", "b"; "/a/" gives "a", "" (a trailing slash is kept).
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

struct Router::Table {
  struct PathEntry {
    std::string_view path;
    std::vector<std::string_view> segments;  // "{name}" for a parameter
    std::vector<const Operation*> operations;
    std::string allow;
  };
  std::vector<PathEntry> paths;

  // The path entry that `path` matches, with its parameter segments. Walks
  // the path's segments in place: a request that matches no route (a file
  // of the web interface) costs no allocation.
  const PathEntry* find(std::string_view path, std::vector<std::string_view>& params) const {
    if (path.empty() || path.front() != '/') return nullptr;
    // The leading slash opens the first segment, so slashes count segments: "/a/b" has two of
    // each.
    const auto count = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
    for (const auto& entry : paths) {
      if (entry.segments.size() != count) continue;
      // An earlier entry may have captured parameters before it failed to match.
      params.clear();
      std::size_t start = 1;
      bool more = true;  // segments of `path` left to compare
      bool same = true;
      for (std::string_view want : entry.segments) {
        if (!more) {
          same = false;
          break;
        }
        const auto slash = path.find('/', start);
        // On the last segment `slash` is npos: `substr` cuts the huge length to what is left, and
        // `start` wraps to 0 but is not read again. For "/a/b", `start` goes 1, 3, 0.
        const std::string_view segment = path.substr(start, slash - start);
        more = slash != std::string_view::npos;
        start = slash + 1;
        if (want.starts_with('{')) {
          // A parameter never matches an empty segment, so "/a/" does not select "/a/{name}".
          if (segment.empty()) same = false;
          params.push_back(segment);
        } else {
          same = want == segment;
        }
        if (!same) break;
      }
      // The first match wins, so where a literal and a parameter path both fit, the order of
      // `operations()` decides.
      if (same && !more) return &entry;
    }
    params.clear();
    return nullptr;
  }
};

Router::Router(RouterOptions options) : options_(std::move(options)) {
  auto table = std::make_shared<Table>();
  for (const Operation& op : operations()) {
    // Searched afresh for each operation, since a pointer kept from an earlier round would dangle
    // once `push_back` moves the entries.
    Table::PathEntry* entry = nullptr;
    for (auto& e : table->paths) {
      if (e.path == op.path) entry = &e;
    }
    if (entry == nullptr) {
      table->paths.push_back({op.path, split_path(op.path), {}, {}});
      entry = &table->paths.back();
    }
    entry->operations.push_back(&op);
    if (!entry->allow.empty()) entry->allow += ", ";
    entry->allow += method_name(op.method);
    // `match` serves HEAD through GET, so a path that has GET must list both.
    if (op.method == HttpMethod::get) entry->allow += ", HEAD";
  }
  table_ = std::move(table);
}

RouteMatch Router::match(HttpMethod method, std::string_view target) const {
  RouteMatch result;
  const Table::PathEntry* entry = table_->find(path_of(target), result.raw_params);
  if (entry == nullptr) return result;
  HttpMethod wanted = method == HttpMethod::head ? HttpMethod::get : method;
  for (const Operation* op : entry->operations) {
    if (op->method == wanted) {
      result.kind = RouteMatch::Kind::operation;
      result.operation_id = op->id;
      return result;
    }
  }
  result.kind = RouteMatch::Kind::method_not_allowed;
  result.allow = entry->allow;
  // `find` filled these for the path, but no operation will take them.
  result.raw_params.clear();
  return result;
}

asio::awaitable<HttpResponse> Router::handle(Request& request) const {
  HttpResponse response;
  try {
    RouteMatch m = match(request.method, request.target);
    switch (m.kind) {
      case RouteMatch::Kind::operation: {
        const Operation* chosen = nullptr;
        for (const Operation& op : operations()) {
          if (op.id == m.operation_id) chosen = &op;
        }
        // The match lives in the coroutine's frame, so its parameters last while the handler is
        // suspended.
        response = co_await chosen->handler(options_, request, m.raw_params);
        break;
      }
      case RouteMatch::Kind::method_not_allowed:
        response = HttpResponse::plain(405);
        response.set_header("allow", m.allow);
        break;
      case RouteMatch::Kind::fallback:
        // Calling an empty `std::function` would throw and turn the 404 into a 500.
        response = options_.fallback ? options_.fallback(request.target)
                                     : HttpResponse::text(404, "Not Found");
        break;
    }
  } catch (const std::exception& e) {
    log::write(log::Level::error, log::HTTP, "", {{"error", e.what()}});
    // Replaces whatever was built before the throw; the error's text goes to the log, not to the
    // client.
    response = HttpResponse::plain(500);
  }
  // Placed after the try block so that the 405, fallback and 500 answers get the headers too.
  add_security_headers(response);
  co_return response;
}

std::shared_ptr<const Router> build_router(RouterOptions options) {
  return std::make_shared<const Router>(std::move(options));
}

}  // namespace orvane::vivo
