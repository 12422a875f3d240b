#include "common/os_error.hpp"

#include <system_error>

#include <fmt/format.h>

namespace orvane {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::system_category().message(error_number),
                     error_number);
}

}  // namespace orvane
