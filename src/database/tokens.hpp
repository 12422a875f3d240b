// Stored forms of client secrets.
#pragma once

#include <string>
#include <string_view>

namespace orvane::database {

// Lower-case hexadecimal SHA-256 of the text's bytes (64 characters).
std::string hash_token(std::string_view token);

// The last 6 characters (Unicode scalar values) of a token; shorter texts whole.
std::string make_token_hint(std::string_view token);

}  // namespace orvane::database
