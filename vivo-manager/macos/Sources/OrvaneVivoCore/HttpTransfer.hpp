// One HTTP(S) GET through libcurl, with the feed's rules for redirects and time-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "OrvaneVivoCore/PlatformError.hpp"
#include "OrvaneVivoCore/Result.hpp"

namespace orvane::vivo_core::http {

// How long a transfer may go without a byte arriving before it fails.
inline constexpr std::chrono::milliseconds IDLE_TIMEOUT = std::chrono::seconds(60);

struct Request {
  std::string url;
  std::vector<std::string> headers;
  std::string certificateAuthorityFile;
  // The transfer fails once nothing has arrived (or been sent) for this long; connecting
  // included. A slow transfer that keeps moving is never cut off.
  std::chrono::milliseconds idleTimeout = IDLE_TIMEOUT;
};

struct Response {
  bool isHttp = false;  // false for a location whose scheme is neither http nor https
  long status = 0;
};

// Sends the GET and writes the body to `body` (a string) or `file`. A transfer error (no
// connection, a refused redirect, a stalled transfer, a failed write) is a platform error.
// The string receives at most `bodyLimit` + 1 bytes: the transfer stops once the body is known
// to be longer than the limit, and what was received is returned with the status.
Result<Response, PlatformError> get(const Request& request, std::string& body,
                                    std::size_t bodyLimit);
Result<Response, PlatformError> get(const Request& request, std::FILE* file);

// `url` with its whole query replaced by `query`; the location unchanged when it cannot be
// split into components or rebuilt.
std::string withQuery(const std::string& url, const std::string& query);

}  // namespace orvane::vivo_core::http
