// Texts written the way diagnostics quote them: in double quotes, with `"` and
// `\` escaped, \t \n \r \0 for those characters and \u{…} for other
// characters that are not printable.
#pragma once

#include <string>
#include <string_view>

namespace orvane::vivo::detail {

void append_debug_string(std::string& out, std::string_view text);
std::string debug_string(std::string_view text);

}  // namespace orvane::vivo::detail
