// Plain request-side HTTP types shared by the router, the operations and the
// implementation: method, header map and cookie jar. No HTTP library here.
#pragma once

#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::vivo {

enum class HttpMethod { get, head, post, put, patch, delete_, other };

// "GET", "HEAD", ... ("OTHER" for other).
std::string_view method_name(HttpMethod method);
HttpMethod method_from_name(std::string_view name);

// The request's headers in arrival order. Names are compared without regard
// to letter case; values are kept as sent. The server's map borrows the text
// of the request head it read (`add_borrowed`) instead of copying it.
class HeaderMap {
 public:
  HeaderMap() = default;
  HeaderMap(HeaderMap&&) noexcept = default;
  HeaderMap& operator=(HeaderMap&&) noexcept = default;
  // A copy owns all of its text.
  HeaderMap(const HeaderMap& other);
  HeaderMap& operator=(const HeaderMap& other);

  // Adds a header; the map keeps its own copy of the text.
  void add(std::string name, std::string value);
  // Adds a header whose text lives elsewhere, at least as long as the map.
  void add_borrowed(std::string_view name, std::string_view value);

  // The first value of `name`, if any.
  std::optional<std::string_view> first(std::string_view name) const;
  // Every value of `name`, in arrival order.
  std::vector<std::string_view> all(std::string_view name) const;
  bool contains(std::string_view name) const { return first(name).has_value(); }

  const std::vector<std::pair<std::string_view, std::string_view>>& entries() const {
    return entries_;
  }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> entries_;
  std::forward_list<std::string> owned_;  // the text of `add`; its nodes never move
};

// A request target in absolute form ("http://host:port/path?query", which
// every HTTP/1.1 server must accept), split into its host and port, and its
// origin form ("/path?query"; "/" for an empty path).
struct AbsoluteTarget {
  std::string host_and_port;
  std::string origin_form;
};
// Nothing when `target` is not in absolute form (origin form "/...", "*", ...).
std::optional<AbsoluteTarget> parse_absolute_target(std::string_view target);

// The cookies of every `Cookie` header of a request. Pairs are split at ";",
// trimmed of blanks and split at the first "="; pieces without "=" or with an
// empty name are skipped. When a name occurs more than once, the last value wins.
class CookieJar {
 public:
  CookieJar() = default;
  static CookieJar from_headers(const HeaderMap& headers);

  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return cookies_; }

 private:
  void add(std::string name, std::string value);
  std::vector<std::pair<std::string, std::string>> cookies_;
};

}  // namespace orvane::vivo
