#include "process/platform.hpp"

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace orvane::process::platform {

std::filesystem::path program_beside_server(std::string_view file_name) {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.parent_path().empty()) return std::filesystem::path(file_name);
  return executable.parent_path() / file_name;
}

std::filesystem::path image_tool_program() {
#ifdef __APPLE__
  return std::filesystem::path(SYSTEM_IMAGE_TOOL);
#else
  return program_beside_server(IMAGE_TOOL_FILE_NAME);
#endif
}

std::filesystem::path pdf_examine_program() { return program_beside_server(PDF_EXAMINE_FILE_NAME); }

std::filesystem::path confine_program() {
#ifdef __APPLE__
  return {};
#else
  return program_beside_server(CONFINE_FILE_NAME);
#endif
}

std::size_t kill_processes_with_environment_entry(std::string_view entry) {
#ifdef __APPLE__
  (void)entry;
  return 0;
#else
  namespace fs = std::filesystem;
  std::size_t signalled = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Entries are NUL-terminated; another user's environment cannot be read.
    std::ifstream in(it->path() / "environ", std::ios::binary);
    const std::string environment{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    std::size_t start = 0;
    while (start < environment.size()) {
      auto stop = environment.find('\0', start);
      if (stop == std::string::npos) stop = environment.size();
      if (std::string_view(environment).substr(start, stop - start) == entry) {
        if (::kill(static_cast<pid_t>(std::stol(name)), SIGKILL) == 0) ++signalled;
        break;
      }
      start = stop + 1;
    }
  }
  return signalled;
#endif
}

}  // namespace orvane::process::platform
