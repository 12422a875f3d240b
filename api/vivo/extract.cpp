/*
 * Takes parts of a request out as values, or gives a Refusal in plain text in their place, so a
 * caller tests one Result. Path segments are percent-decoded before they are checked. The JSON
 * extractor is the only one that suspends: it settles what the headers can settle before it reads
 * the body, then gathers the text piece by piece under the limit without parsing it.
 */
#include "vivo/extract.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "common/ascii.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace orvane::vivo {
namespace {

namespace asio = boost::asio;

// The whole UTF-8 sequence that starts at `i` (one byte when malformed).
std::string_view char_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xE4 >> 4 is 14, so three bytes. A sequence cut off
  // by the end of the text is clamped to what is left.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  return s.substr(i, std::min(n, s.size() - i));
}

}  // namespace

Refusal plain_refusal(unsigned status, std::string_view text) {
  return Refusal(status, text, Refusal::Form::plain_text);
}

Result<std::string, Failure> extract_host(const HeaderMap& headers) {
  auto host = headers.first("host");
  if (!host) return plain_refusal(400, "Header of type `host` was missing");
  auto invalid = [] { return plain_refusal(400, "invalid HTTP header (host)"); };
  if (host->empty()) return invalid();
  auto parsed = boost::urls::parse_authority(*host);
  // An authority such as ":80" parses but names no host, so it is refused here.
  if (!parsed || parsed->host().empty()) return invalid();
  // "example:" has a port separator with nothing after it, which the parser lets through.
  if (parsed->has_port() && parsed->port().empty()) return invalid();
  return std::string(*host);
}

// Meant for text that parse_uuid has already refused: every path returns a reason, even for a
// well-formed UUID. The checks run from characters to group count to group lengths, and the first
// fault found is the one reported.
std::string uuid_parse_reason(std::string_view text) {
  std::string_view s = text;
  // Length of the stripped prefix, so that positions refer to the caller's text: in "{12g}" the
  // "g" has index 2 after stripping and is reported at 1 + 2 + 1 = 4.
  std::size_t offset = 0;
  if (s.size() >= 9 && ascii_lowercase(s.substr(0, 9)) == "urn:uuid:") {
    s.remove_prefix(9);
    offset = 9;
  } else if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, s.size() - 2);
    offset = 1;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hex_digit_value(s[i]) < 0 && s[i] != '-') {
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by "
          "[0-9a-fA-F-], found `{}` at {}",
          char_at(s, i), offset + i + 1);
    }
  }
  // Only hex digits and hyphens are left by now; empty text also ends here, with length 0.
  if (s.find('-') == std::string_view::npos) {
    return fmt::format("invalid length: EXPECTED length 32 for simple format, found {}", s.size());
  }
  std::size_t groups = static_cast<std::size_t>(std::count(s.begin(), s.end(), '-')) + 1;
  if (groups != 5) return fmt::format("invalid group count: EXPECTED 5, found {}", groups);
  constexpr std::size_t EXPECTED[5] = {8, 4, 4, 4, 12};
  std::size_t group = 0;
  std::size_t start = 0;
  // Runs one step past the end so that the last group, which no hyphen closes, is measured too.
  // The count of five checked above keeps `group` within EXPECTED.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '-') {
      if (i - start != EXPECTED[group]) {
        return fmt::format("invalid group length in group {}: EXPECTED {}, found {}", group,
                           EXPECTED[group], i - start);
      }
      ++group;
      start = i + 1;
    }
  }
  return fmt::format("invalid length: EXPECTED length 36 for hyphenated format, found {}",
                     text.size());
}

Result<Uuid, Failure> extract_uuid_param(std::string_view raw_segment) {
  std::string text = percent_decode(raw_segment);
  if (auto id = parse_uuid(text)) return *id;
  return plain_refusal(400, "Invalid URL: UUID parsing failed: " + uuid_parse_reason(text));
}

Result<std::string, Failure> extract_text_param(std::string_view name,
                                                std::string_view raw_segment) {
  std::string text = percent_decode(raw_segment);
  if (!is_valid_utf8(text)) {
    return plain_refusal(400, fmt::format("Invalid URL: Invalid UTF-8 in `{}`", name));
  }
  return text;
}

// Splits at the first "?", so "/a?b?c" gives "b?c".
std::string_view query_of(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// Without a "?", find gives npos and substr keeps the whole target.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

bool is_json_content_type(std::string_view content_type) {
  std::string essence =
      ascii_lowercase(trim_blanks(content_type.substr(0, content_type.find(';'))));
  auto slash = essence.find('/');
  if (slash == std::string::npos) return false;
  std::string_view type = std::string_view(essence).substr(0, slash);
  std::string_view subtype = std::string_view(essence).substr(slash + 1);
  if (type != "application") return false;
  // The size test demands a name before the suffix: "application/+json" does not count.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

asio::awaitable<Result<std::string, Failure>> extract_json_text(Request& request,
                                                                std::size_t limit) {
  auto content_type = request.headers.first("content-type");
  if (!content_type || !is_json_content_type(*content_type)) {
    co_return plain_refusal(415, "Expected request with `Content-Type: application/json`");
  }
  auto too_large = [] {
    return plain_refusal(413, "Failed to buffer the request body: length limit exceeded");
  };
  // Refuse a declared length above the limit before reading any of it.
  if (auto declared = request.body->content_length(); declared && *declared > limit) {
    co_return too_large();
  }
  std::string text;
  // A text that nests too deep is refused whatever follows: reading stops
  // there, and the reader finds the same fault in what came so far.
  JsonDepthWatch depth;
  // A body may declare no length, so the limit is also enforced on what arrives.
  for (;;) {
    auto piece = co_await request.body->read_some();
    if (!piece) {
      co_return plain_refusal(400, "Failed to buffer the request body: " + piece.error().message());
    }
    // An empty piece marks the end of the body.
    if (piece->empty()) break;
    // Checked before appending, so text never outgrows `limit` and the subtraction cannot wrap:
    // with limit 10 and 8 bytes held, a piece of 3 is refused.
    if (piece->size() > limit - text.size()) co_return too_large();
    text.append(piece->data(), piece->size());
    // The piece is already appended, so the returned text includes the nesting that the JSON
    // reader will reject; this is not reported as a failure here.
    if (depth.too_deep_after(*piece)) break;
  }
  co_return text;
}

// A missing Content-Type and one that yields no boundary get the same refusal.
Result<std::string, Failure> extract_multipart_boundary(const HeaderMap& headers) {
  auto content_type = headers.first("content-type");
  if (content_type) {
    if (auto boundary = MultipartReader::boundary_from_content_type(*content_type)) {
      return std::move(*boundary);
    }
  }
  return plain_refusal(400, "Invalid `boundary` for `multipart/form-data` request");
}

}  // namespace orvane::vivo
