/*
 * Turns a program name into candidate paths and takes the first that is an executable regular
 * file. The lookup blocks on the file system, so find_executable runs it on the blocking pool for
 * coroutines.
 */
#include "queue/find_executable.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/blocking.hpp"

namespace orvane::queue {
namespace {

bool is_executable_file(const std::string& candidate) {
  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0) return false;
  // Any one of the three execute bits is enough; whether this process's own user may run the file
  // is not asked.
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::vector<std::string> candidates(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return {program};
  std::vector<std::string> out;
  const char* path = std::getenv("PATH");
  // With PATH unset a bare name has no candidates, so it is not found.
  if (path == nullptr) return out;
  std::string_view rest(path);
  for (;;) {
    const auto colon = rest.find(':');
    // When no colon is left, substr takes the whole rest. For "/a::/b" and the program x the
    // candidates are "/a/x", "x" and "/b/x".
    std::string dir(rest.substr(0, colon));
    // An empty PATH entry joined to the name is the name itself (the working folder).
    out.push_back(dir.empty() ? program : dir + "/" + program);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> executable_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  for (const auto& candidate : candidates(program)) {
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_executable_program(const std::string& program) {
  return executable_path(program).has_value();
}

boost::asio::awaitable<bool> find_executable(runtime::BlockingPool pool, std::string program) {
  const boost::asio::any_io_executor blocking = pool->get_executor();
  try {
    // The lambda refers to program, which the coroutine holds by value, so it lives until the
    // awaited task is done.
    co_return co_await orvane::run_blocking(blocking,
                                            [&program] { return is_executable_program(program); });
  } catch (...) {
    co_return false;
  }
}

}  // namespace orvane::queue
