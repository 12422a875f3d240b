// Where a request that changes state comes from: the browser's Sec-Fetch-Site,
// the Origin headers, and the host and scheme a reverse proxy forwards
// (X-Forwarded-Host, X-Forwarded-Proto, Forwarded). Each input line is one
// header, "name: value". Whatever the headers, a forwarded origin is an http or
// https origin that reads back as itself, and it vouches for itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vivo/http_types.hpp"
#include "vivo/request_origin.hpp"

namespace {

constexpr std::string_view HOST = "127.0.0.1:6176";

void check_forwarded_origin(const std::string& origin) {
  if (!origin.starts_with("http://") && !origin.starts_with("https://")) std::abort();
  const auto again = orvane::vivo::origin_of(origin);
  if (!again || *again != origin) std::abort();
  orvane::vivo::HeaderMap sent;
  sent.add_borrowed("Origin", origin);
  if (!orvane::vivo::origins_allowed(sent, {origin})) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::vivo;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  HeaderMap headers;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    headers.add_borrowed(line.substr(0, colon), value);
  }
  (void)fetch_site_allows(headers);
  std::vector<std::string> allowed = forwarded_origins(headers, HOST);
  for (const std::string& origin : allowed) check_forwarded_origin(origin);
  if (auto own = own_origin(HOST)) allowed.push_back(*own);
  (void)origins_allowed(headers, allowed);
  return 0;
}
