// The credentials a request carries: the cookies of its Cookie headers and the
// token of an Authorization header. Each input line is one header value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/caller_lookup.hpp"
#include "vivo/http_types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  vivo::HeaderMap headers;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    headers.add_borrowed("Cookie", line);
    if (auto token = api::bearer_token(line)) {
      // The token is a piece of the value, without blanks around it.
      if (token->data() < line.data() || token->data() + token->size() > line.data() + line.size())
        std::abort();
      if (!token->empty() && (token->front() == ' ' || token->back() == ' ' ||
                              token->front() == '\t' || token->back() == '\t')) {
        std::abort();
      }
    }
  }
  const auto jar = vivo::CookieJar::from_headers(headers);
  for (const auto& [name, value] : jar.entries()) {
    if (name.empty()) std::abort();
    (void)jar.get(name);
  }
  (void)jar.get(api::PAIR_COOKIE);
  (void)jar.get(api::ADMIN_COOKIE);
  return 0;
}
