// Taking a request apart: the Host header, path parameters, JSON bodies and
// multipart boundaries, each with the layer's plain-text rejection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/failure.hpp"
#include "common/uuid.hpp"
#include "vivo/router.hpp"

namespace orvane::vivo {

// Each extractor gives the part it takes from the request, or the refusal
// of the request in plain text.

// The refusal of a request that the layer cannot take apart.
Refusal plain_refusal(unsigned status, std::string_view text);

// The first Host value as text: it must be a URI authority (host[:port]).
Result<std::string, Failure> extract_host(const HeaderMap& headers);

// A path segment as a UUID ("Invalid URL: UUID parsing failed: …").
Result<Uuid, Failure> extract_uuid_param(std::string_view raw_segment);
// A path segment as text; it must decode to UTF-8.
Result<std::string, Failure> extract_text_param(std::string_view name,
                                                std::string_view raw_segment);

// Why a text is not a UUID, in the words of the UUID reader.
std::string uuid_parse_reason(std::string_view text);

// The query part of a request target (after "?"; empty when there is none).
std::string_view query_of(std::string_view target);
// The path part of a request target.
std::string_view path_of(std::string_view target);

// True for "application/json" and every "application/…+json" type.
bool is_json_content_type(std::string_view content_type);

// The JSON body text: checks the Content-Type (415), refuses a declared or
// actual length above `limit` without reading it (413), and reads the rest,
// stopping early at a text that nests too deep (the rest is left unread).
boost::asio::awaitable<Result<std::string, Failure>> extract_json_text(Request& request,
                                                                       std::size_t limit);

// The boundary of a multipart/form-data body (400 when there is none).
Result<std::string, Failure> extract_multipart_boundary(const HeaderMap& headers);

}  // namespace orvane::vivo
