// The command lines that hold a confined child (internal to the runner):
// bubblewrap with orvane-confine inside it, or orvane-confine alone.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "process/command_runner.hpp"

namespace orvane::process::detail {

// The two programs in front of a confined child.
struct Holders {
  std::filesystem::path bwrap;
  std::filesystem::path confine;
};

// The program of a confined spec as an absolute path: a bare name looked up
// along the child's own PATH, a relative path taken from the server's working
// folder. The error is the operating system's when it is no executable file.
Result<std::filesystem::path> confined_program(const CommandSpec& spec,
                                               const std::vector<std::string>& environment);

// argv of the whole run under bubblewrap (argv[0] is bubblewrap): the view,
// a host name of its own, `environment` as the child's only environment, then
// orvane-confine with the Landlock rules of the same view, reporting on the
// program on `report_fd` (none: -1), then `program` and the command's
// arguments.
std::vector<std::string> sandbox_command(const CommandSpec& spec,
                                         const std::filesystem::path& program,
                                         const std::vector<std::string>& environment,
                                         const Holders& holders, int report_fd);

// argv of the run without the sandbox (argv[0] is orvane-confine): the
// Landlock rules of the view and `report_fd`, then `program` and the
// command's arguments.
std::vector<std::string> confine_command(const CommandSpec& spec,
                                         const std::filesystem::path& program,
                                         const std::filesystem::path& confine, int report_fd);

}  // namespace orvane::process::detail
