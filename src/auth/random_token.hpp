// Random credentials: session tokens, device tokens and invitation codes.
#pragma once

#include <cstddef>
#include <string>

namespace orvane::auth {

inline constexpr std::size_t SESSION_TOKEN_BYTES = 32;    // 43 characters
inline constexpr std::size_t DEVICE_TOKEN_BYTES = 32;     // 43 characters
inline constexpr std::size_t INVITATION_CODE_BYTES = 24;  // 32 characters

// `bytes` fresh bytes from the system's random source as URL-safe base64
// without padding ("A"-"Z", "a"-"z", "0"-"9", "-", "_"). Never fails: a
// process without a working random source stops rather than make a
// guessable credential.
std::string random_token(std::size_t bytes);

}  // namespace orvane::auth
