/*
 * Turns answers into what goes on the wire: it builds `HttpResponse` values, edits their header
 * list and writes the status line and fields as text. Header names are compared without regard to
 * letter case, while the list keeps the order in which fields were added. An answer is built by
 * one of the factories, may then gain or lose headers, and is finally passed to
 * `write_response_head`, which only reads it. The body is not written here, so the caller must
 * supply a length that matches it.
 */
#include "vivo/response.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/beast/http/status.hpp>

#include "common/ascii.hpp"

namespace orvane::vivo {

std::string_view field_name(HeaderField field) {
  switch (field) {
    case HeaderField::location:
      return "location";
    case HeaderField::set_cookie:
      return "set_cookie";
    case HeaderField::cache_control:
      return "cache_control";
    case HeaderField::content_disposition:
      return "content_disposition";
  }
  // Reached only by a value outside the enumerators; a new enumerator needs its own case here and
  // in `header_name`.
  return "header";
}

std::string_view header_name(HeaderField field) {
  switch (field) {
    case HeaderField::location:
      return "location";
    case HeaderField::set_cookie:
      return "set-cookie";
    case HeaderField::cache_control:
      return "cache-control";
    case HeaderField::content_disposition:
      return "content-disposition";
  }
  return "header";
}

// The new field goes to the end of the list, even when it replaces an earlier one. `name` must not
// view a header of this same answer, since the removal would destroy its text before it is copied.
void HttpResponse::set_header(std::string_view name, std::string value) {
  remove_header(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void HttpResponse::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return ascii_iequals(h.first, name); });
}

// The first match wins; the view holds only until the headers change.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::size_t HttpResponse::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequals(h.first, name); }));
}

std::string_view HttpResponse::body_text() const {
  if (const auto* s = std::get_if<std::string>(&body)) return *s;
  if (const auto* v = std::get_if<std::string_view>(&body)) return *v;
  return {};
}

HttpResponse HttpResponse::plain(unsigned status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::text(unsigned status, std::string body) {
  HttpResponse r = plain(status, std::move(body));
  r.set_header("content-type", "text/plain; charset=utf-8");
  return r;
}

namespace {

// Content-Length, Transfer-Encoding and Connection, in any letter case.
bool is_framing_field(std::string_view name) {
  // The length picks the single name worth comparing, so most fields are passed over without a
  // text comparison. Each case must equal the length of its name.
  switch (name.size()) {
    case 14:
      return ascii_iequals(name, "content-length");
    case 17:
      return ascii_iequals(name, "transfer-encoding");
    case 10:
      return ascii_iequals(name, "connection");
    default:
      return false;
  }
}

}  // namespace

void write_response_head(std::string& out, const HttpResponse& response, unsigned version,
                         bool keep_alive, std::optional<std::size_t> content_length) {
  using namespace std::string_view_literals;
  auto put = [&out](std::string_view text) { out.append(text.data(), text.size()); };
  out.clear();
  put("HTTP/"sv);
  // The version holds major and minor as two digits: 11 gives "1" and "1", 10 gives "1" and "0".
  out += static_cast<char>('0' + version / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  const fmt::format_int status(response.status);
  put({status.data(), status.size()});
  out += ' ';
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  put({reason.data(), reason.size()});
  put("\r\n"sv);
  for (const auto& [name, value] : response.headers) {
    if (is_framing_field(name)) continue;
    put(name);
    put(": "sv);
    put(value);
    put("\r\n"sv);
  }
  // Tests for presence, not for the number, so an empty body with length 0 still gets its field.
  if (content_length) {
    put("Content-Length: "sv);
    const fmt::format_int length(*content_length);
    put({length.data(), length.size()});
    put("\r\n"sv);
  }
  if (version >= 11 && !keep_alive) put("Connection: close\r\n"sv);
  if (version < 11 && keep_alive) put("Connection: keep-alive\r\n"sv);
  // The empty line ends the head; the body's bytes must follow it directly.
  put("\r\n"sv);
}

HttpResponse HttpResponse::borrowed(unsigned status, std::string_view content_type,
                                    std::string_view cache_control, std::string_view body) {
  HttpResponse r;
  r.status = status;
  r.headers.reserve(6);  // with room for the security headers that every answer gets
  // Added directly rather than through `set_header`, which takes an owned string and would copy
  // the text.
  if (!content_type.empty()) {
    r.headers.emplace_back(HeaderText::lasting("content-type"), HeaderText::lasting(content_type));
  }
  if (!cache_control.empty()) {
    r.headers.emplace_back(HeaderText::lasting("cache-control"),
                           HeaderText::lasting(cache_control));
  }
  // Selects the `std::string_view` alternative, so only pointer and length are stored.
  r.body = body;
  return r;
}

}  // namespace orvane::vivo
