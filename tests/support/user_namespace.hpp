// For tests that need the machine otherwise than it is (a sandbox that
// cannot make its namespaces, say): the test program runs the tests again
// inside a user namespace of its own, where it is root and may change the
// limits of that namespace.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.hpp"

namespace orvane::testing {

// Runs the tests of this program that `filter` names (a --gtest_filter
// value) again in a new user namespace, with `env` on top of the test's
// environment; the shell commands `setup` run in the namespace first. Nothing
// where the machine makes no user namespaces.
std::optional<ChildResult> run_again_in_user_namespace(
    const std::string& filter, const std::string& setup,
    const std::map<std::string, std::string>& env,
    std::chrono::seconds timeout = std::chrono::seconds(120));

// The run's output says that `test` ("Suite.Name") passed.
bool passed_in(const ChildResult& run, std::string_view test);

// The shell command that, in such a run, keeps the namespace from making
// further user and network namespaces: bubblewrap cannot start there.
inline constexpr std::string_view NO_NEW_NAMESPACES =
    "echo 0 > /proc/sys/user/max_user_namespaces && "
    "echo 0 > /proc/sys/user/max_net_namespaces";

// In such a run: from now on this namespace makes no further user
// namespace. False when the limit cannot be set.
bool forbid_new_user_namespaces();

}  // namespace orvane::testing
