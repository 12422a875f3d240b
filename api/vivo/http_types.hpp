// Plain request-side HTTP types shared by the router, the operations and the
// implementation: method, header map and cookie jar. No HTTP library here.
#pragma once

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
// to letter case; values are kept as sent.
class HeaderMap {
 public:
  void add(std::string name, std::string value);

  // The first value of `name`, if any.
  std::optional<std::string_view> first(std::string_view name) const;
  // Every value of `name`, in arrival order.
  std::vector<std::string_view> all(std::string_view name) const;
  bool contains(std::string_view name) const { return first(name).has_value(); }

  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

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
