/*
 * Translates errno values: the system category supplies the message, and ENOSPC and EDQUOT alone
 * are singled out as lack of space.
 */
#include "common/os_error.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace orvane {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::system_category().message(error_number),
                     error_number);
}

ErrorKind os_error_kind(int error_number) {
  return error_number == ENOSPC || error_number == EDQUOT ? ErrorKind::no_space : ErrorKind::other;
}

}  // namespace orvane
