#include "support/user_namespace.hpp"

#include <filesystem>
#include <fstream>

namespace orvane::testing {

std::optional<ChildResult> run_again_in_user_namespace(
    const std::string& filter, const std::string& setup,
    const std::map<std::string, std::string>& env, std::chrono::seconds timeout) {
  ChildOptions probe;
  probe.args = {"-U", "-r", "true"};
  if (run_child("/usr/bin/unshare", probe).exit_status != 0) return std::nullopt;
  ChildOptions options;
  options.args = {"-U",
                  "-r",
                  "sh",
                  "-c",
                  (setup.empty() ? std::string() : setup + " && ") + "exec \"$0\" \"$@\"",
                  std::filesystem::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=" + filter};
  options.env = env;
  return run_child("/usr/bin/unshare", options, timeout);
}

bool passed_in(const ChildResult& run, std::string_view test) {
  return run.out.find("[       OK ] " + std::string(test)) != std::string::npos;
}

bool forbid_new_user_namespaces() {
  std::ofstream limit("/proc/sys/user/max_user_namespaces");
  limit << "0\n";
  limit.flush();
  return static_cast<bool>(limit);
}

}  // namespace orvane::testing
