// A request as the server reads it from a connection: the head parsed with the
// server's limits (fed in pieces, as reads arrive), taken apart the way the
// connection and the router do (method, absolute target, headers, cookies,
// Host, route and path parameters), then the body read in the server's chunks.
//
// Input: one byte that sets the size of the pieces, then the bytes of the connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "vivo/extract.hpp"
#include "vivo/http_server.hpp"
#include "vivo/http_types.hpp"
#include "vivo/router.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace orvane::vivo;

using Parser = http::request_parser<http::buffer_body>;

// Hands `parser` the connection's bytes in pieces of `piece`; gives false
// when it fails. The bytes it has not used stay in `pending`.
template <class Done>
bool feed(Parser& parser, std::string_view& input, std::string& pending, std::size_t piece,
          Done done) {
  beast::error_code ec;
  while (!done()) {
    if (!pending.empty()) {
      const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec == http::error::need_buffer) ec = {};
      if (ec && ec != http::error::need_more) return false;
      if (done()) return true;
      if (!ec && used > 0) continue;
    }
    if (input.empty()) {
      // The connection ends: between requests that is a plain close.
      if (!parser.got_some()) return false;
      parser.put_eof(ec);
      return !ec && done();
    }
    const std::size_t n = std::min(piece, input.size());
    pending.append(input.substr(0, n));
    input.remove_prefix(n);
  }
  return true;
}

void take_apart(const Parser& parser) {
  const auto& head = parser.get();
  Request request;
  request.method_text = std::string(head.method_string());
  request.method = method_from_name(request.method_text);
  auto absolute = parse_absolute_target(head.target());
  request.target = absolute ? std::move(absolute->origin_form) : std::string(head.target());
  for (const auto& field : head) {
    const bool replaced_host = absolute && field.name() == http::field::host;
    request.headers.add_borrowed(field.name_string(),
                                 replaced_host ? std::string_view(absolute->host_and_port)
                                               : std::string_view(field.value()));
  }
  (void)CookieJar::from_headers(request.headers);
  (void)extract_host(request.headers);
  (void)extract_multipart_boundary(request.headers);
  if (auto type = request.headers.first("content-type")) (void)is_json_content_type(*type);

  static const Router router{RouterOptions{}};
  const RouteMatch match = router.match(request.method, request.target);
  for (const auto raw : match.raw_params) {
    (void)extract_uuid_param(raw);
    (void)extract_text_param("printer", raw);
  }
  (void)query_of(request.target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] * 16;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string pending;

  // Requests one after another on the connection, as with keep-alive.
  for (int request = 0; request < 4; ++request) {
    Parser parser;
    parser.header_limit(REQUEST_HEAD_LIMIT);
    parser.body_limit(boost::none);
    if (!feed(parser, input, pending, piece, [&] { return parser.is_header_done(); })) return 0;
    parser.body_limit(1 << 20);
    take_apart(parser);
    if (parser.get().keep_alive()) (void)parser.content_length();

    char chunk[4096];
    auto read_body = [&] {
      parser.get().body().data = chunk;
      parser.get().body().size = sizeof chunk;
      return parser.is_done();
    };
    if (!feed(parser, input, pending, piece, read_body)) return 0;
    if (!parser.get().keep_alive()) return 0;
  }
  return 0;
}
