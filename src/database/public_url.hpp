// The part of the WHATWG URL parser that the settings' public URL rule needs.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvane::database::detail {

struct ParsedUrl {
  std::string scheme;  // lower case
  bool has_host = false;
};

// Parses an absolute URL; the error names the parser's failure
// ("relative URL without a base", "empty host", "invalid port number", ...).
Result<ParsedUrl> parse_absolute_url(std::string_view input);

}  // namespace orvane::database::detail
