// The credentials a request carries: the cookies of its Cookie headers and the
// token of an Authorization header. Each input line is one header value. A line
// that could be a token is also sent as the server hands tokens out: as the value
// of its Set-Cookie texts, which a browser sends back among other cookies, and
// after "Bearer "; both must give the token back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/caller_lookup.hpp"
#include "auth/cookies.hpp"
#include "vivo/http_types.hpp"

namespace {

// The characters a cookie value may hold unquoted.
bool is_cookie_value(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  }
  return true;
}

// What a browser sends back for a Set-Cookie text: its "name=value" part, here between two
// other cookies.
void check_cookie_round_trip(const std::string& set_cookie, std::string_view name,
                             std::string_view value) {
  const std::string pair = set_cookie.substr(0, set_cookie.find(';'));
  const std::string sent = "theme=dark; " + pair + ";last=1";
  orvane::vivo::HeaderMap headers;
  headers.add_borrowed("Cookie", sent);
  const auto jar = orvane::vivo::CookieJar::from_headers(headers);
  const auto back = jar.get(name);
  if (!back || *back != value || jar.get("theme") != "dark" || jar.get("last") != "1") {
    std::abort();
  }
}

void check_token_round_trips(std::string_view token) {
  using namespace orvane;
  check_cookie_round_trip(auth::pair_cookie(token, true), auth::PAIR_COOKIE, token);
  check_cookie_round_trip(auth::admin_session_cookie(token, false, auth::admin_session_expiry()),
                          auth::ADMIN_COOKIE, token);
  const std::string header = "Bearer " + std::string(token);
  const auto back = api::bearer_token(header);
  if (!back || *back != token) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  vivo::HeaderMap headers;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    headers.add_borrowed("Cookie", line);
    if (is_cookie_value(line)) check_token_round_trips(line);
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
