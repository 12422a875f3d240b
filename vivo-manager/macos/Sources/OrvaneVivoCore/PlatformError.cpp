/*
 * Builds a PlatformError from an errno value, led by the subject unless that is empty.
 */
#include "OrvaneVivoCore/PlatformError.hpp"

#include <cstring>

namespace orvane::vivo_core {

PlatformError PlatformError::fromErrno(int error_number, const std::string& subject) {
  char buffer[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU strerror_r returns its text and may leave the buffer untouched.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
#else
  strerror_r(error_number, buffer, sizeof buffer);
  const char* text = buffer;
#endif
  if (subject.empty()) return {text};
  return {subject + ": " + text};
}

}  // namespace orvane::vivo_core
