#include "vivo/request_origin.hpp"

#include "common/url.hpp"

namespace orvane::vivo {

bool changes_state(HttpMethod method) {
  return method == HttpMethod::post || method == HttpMethod::put || method == HttpMethod::patch ||
         method == HttpMethod::delete_;
}

std::optional<std::string> origin_of(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  std::string origin = serialize_origin(*parsed);
  if (origin == "null") return std::nullopt;
  return origin;
}

std::optional<std::string> own_origin(std::string_view host) {
  return origin_of("http://" + std::string(host) + "/");
}

bool origins_allowed(const HeaderMap& headers, const std::optional<std::string>& own,
                     const std::optional<std::string>& public_origin) {
  for (std::string_view value : headers.all("origin")) {
    const auto origin = origin_of(value);
    if (!origin || (origin != own && origin != public_origin)) return false;
  }
  return true;
}

}  // namespace orvane::vivo
