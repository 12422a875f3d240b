/*
 * Gives the request types their behaviour: method names in both directions, header lookup, cookie
 * parsing and the splitting of absolute request targets. Header lookups return views into text
 * that the map owns or borrows, while a cookie jar copies the pairs it takes from the `cookie`
 * headers. Header names match without regard to case; method and cookie names must match exactly.
 */
#include "vivo/http_types.hpp"

#include <algorithm>
#include <array>

#include <boost/url/parse.hpp>

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace orvane::vivo {
namespace {

constexpr std::array<std::pair<HttpMethod, std::string_view>, 6> METHODS = {{
    {HttpMethod::get, "GET"},
    {HttpMethod::head, "HEAD"},
    {HttpMethod::post, "POST"},
    {HttpMethod::put, "PUT"},
    {HttpMethod::patch, "PATCH"},
    {HttpMethod::delete_, "DELETE"},
}};

}  // namespace

std::string_view method_name(HttpMethod method) {
  for (const auto& [m, name] : METHODS) {
    if (m == method) return name;
  }
  return "OTHER";
}

HttpMethod method_from_name(std::string_view name) {
  for (const auto& [m, text] : METHODS) {
    if (text == name) return m;
  }
  return HttpMethod::other;
}

// The other map's views may point into its own `owned_`, so copying them as they are would leave
// them dangling once that map is gone. Going through `add` points the new views at strings held
// here, for borrowed text too.
HeaderMap::HeaderMap(const HeaderMap& other) {
  entries_.reserve(other.entries_.size());
  for (const auto& [name, value] : other.entries_) add(std::string(name), std::string(value));
}

HeaderMap& HeaderMap::operator=(const HeaderMap& other) {
  // The temporary makes this a move assignment rather than a call to itself; a moved list keeps
  // its nodes, so the views stay valid.
  if (this != &other) *this = HeaderMap(other);
  return *this;
}

void HeaderMap::add(std::string name, std::string value) {
  const std::string& n = owned_.emplace_front(std::move(name));
  const std::string& v = owned_.emplace_front(std::move(value));
  entries_.emplace_back(n, v);
}

void HeaderMap::add_borrowed(std::string_view name, std::string_view value) {
  entries_.emplace_back(name, value);
}

std::optional<std::string_view> HeaderMap::first(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (ascii_iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> HeaderMap::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : entries_) {
    if (ascii_iequals(n, name)) out.emplace_back(v);
  }
  return out;
}

CookieJar CookieJar::from_headers(const HeaderMap& headers) {
  CookieJar jar;
  for (std::string_view line : headers.all("cookie")) {
    while (!line.empty()) {
      auto semi = line.find(';');
      std::string_view piece = line.substr(0, semi);
      // The line advances before either `continue`, so a skipped piece can't stall the loop. From
      // "a=1; b=2=3; =x; a=4" the jar gets a as "4" and b as "2=3".
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      piece = trim_blanks(piece);
      auto eq = piece.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = trim_blanks(piece.substr(0, eq));
      std::string_view value = trim_blanks(piece.substr(eq + 1));
      if (name.empty()) continue;
      jar.add(std::string(name), std::string(value));
    }
  }
  return jar;
}

void CookieJar::add(std::string name, std::string value) {
  for (auto& [n, v] : cookies_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  cookies_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> CookieJar::get(std::string_view name) const {
  for (const auto& [n, v] : cookies_) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<AbsoluteTarget> parse_absolute_target(std::string_view target) {
  if (target.empty() || target.front() == '/') return std::nullopt;
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url || !url->has_authority()) return std::nullopt;
  AbsoluteTarget out;
  out.host_and_port = std::string(url->encoded_host_and_port());
  out.origin_form = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
  if (url->has_query()) {
    out.origin_form += '?';
    out.origin_form += url->encoded_query();
  }
  return out;
}

}  // namespace orvane::vivo
