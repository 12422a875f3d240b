#include "process/confined_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "common/os_error.hpp"
#include "process/platform.hpp"

namespace orvane::process::detail {
namespace {

namespace fs = std::filesystem;

// The user a confined child is inside its own user namespace ("nobody"),
// whoever runs the server.
constexpr std::string_view SANDBOX_USER = "65534";

// The path, links followed, lies in /usr, which the view always holds.
bool in_usr(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  auto part = real.begin();
  return part != real.end() && *part == "/" && ++part != real.end() && *part == "usr";
}

bool is_executable_file(const fs::path& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return false;
  }
  if (::access(path.c_str(), X_OK) != 0) {
    error = errno;
    return false;
  }
  return true;
}

std::string_view environment_value(const std::vector<std::string>& environment,
                                   std::string_view name) {
  for (std::string_view entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path made = fs::absolute(path, ec);
  return ec ? path : made;
}

// What the child reads besides the system's view: the readable paths of the
// spec and the program, where the view does not hold them already.
std::vector<fs::path> extra_readable(const CommandSpec& spec, const fs::path& program) {
  std::vector<fs::path> paths;
  for (const auto& path : spec.confinement->readable) {
    if (!in_usr(path)) paths.push_back(absolute_path(path));
  }
  if (!in_usr(program)) paths.push_back(program);
  return paths;
}

// What orvane-confine allows besides the system's view, its devices and the
// work folder: differs with and without the sandbox around it.
struct OwnPlaces {
  std::vector<std::string_view> readable;
  std::vector<std::string_view> writable;
  // Where the child may only make sockets.
  std::vector<std::string_view> sockets;
};

// orvane-confine and its rules, then the program and its arguments.
void append_confine(std::vector<std::string>& argv, const CommandSpec& spec,
                    const fs::path& program, const fs::path& confine,
                    const std::vector<fs::path>& extra, const OwnPlaces& own, int report_fd) {
  argv.push_back(confine.native());
  if (report_fd >= 0) argv.insert(argv.end(), {"--report-fd", std::to_string(report_fd)});
  auto rule = [&argv](std::string_view option, std::string_view path) {
    argv.emplace_back(option);
    argv.emplace_back(path);
  };
  const bool converter = spec.confinement->view == Confinement::SystemView::converter;
  // A converter's workers are followed: how one of them ended is how the
  // run did. A program of ours starts none (and a sanitized build of it
  // cannot run traced).
  if (converter) argv.emplace_back("--follow");
  for (auto path : platform::CONFINED_LIBRARY_VIEW) rule("--read", path);
  for (auto path : platform::CONFINED_CONVERTER_VIEW) {
    if (converter) rule("--read", path);
  }
  for (auto path : platform::USR_MERGED_FOLDERS) rule("--read", path);
  for (auto path : platform::CONFINED_DEVICES) {
    if (converter) rule("--read", path);
  }
  for (const auto& path : extra) rule("--read", path.native());
  for (auto path : own.readable) rule("--read", path);
  if (converter) rule("--write", platform::CONFINED_DEVICES.front());
  for (auto path : own.writable) rule("--write", path);
  rule("--write", absolute_path(spec.confinement->work_dir).native());
  for (auto path : own.sockets) {
    if (converter) rule("--sockets", path);
  }
  argv.emplace_back("--");
  argv.push_back(program.native());
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
}

}  // namespace

Result<fs::path> confined_program(const CommandSpec& spec,
                                  const std::vector<std::string>& environment) {
  const std::string& name = spec.program.native();
  int error = ENOENT;
  if (name.find('/') != std::string::npos) {
    const fs::path program = absolute_path(spec.program);
    if (is_executable_file(program, error)) return program;
    return Error(os_error_text(error));
  }
  // As execvp would in the child, along the child's own PATH.
  std::string_view rest = environment_value(environment, "PATH");
  while (!name.empty() && !rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      const fs::path candidate = absolute_path(fs::path(folder) / name);
      int candidate_error = 0;
      if (is_executable_file(candidate, candidate_error)) return candidate;
      if (candidate_error != ENOENT && candidate_error != ENOTDIR) error = candidate_error;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return Error(os_error_text(error));
}

std::vector<std::string> sandbox_command(const CommandSpec& spec, const fs::path& program,
                                         const std::vector<std::string>& environment,
                                         const Holders& holders, int report_fd) {
  const std::string work = absolute_path(spec.confinement->work_dir).native();
  const bool converter = spec.confinement->view == Confinement::SystemView::converter;
  std::vector<std::string> argv = {
      holders.bwrap.native(), "--unshare-user", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
      "--unshare-cgroup", "--unshare-net", "--hostname", std::string(platform::SANDBOX_HOST_NAME),
      "--uid", std::string(SANDBOX_USER), "--gid", std::string(SANDBOX_USER), "--cap-drop", "ALL",
      "--die-with-parent",
      // A session of its own: no terminal of the server's to push input into.
      "--new-session",
      // First what the sandbox makes anew, then what is bound on top of it.
      "--proc", "/proc", "--tmpfs", "/tmp"};
  // Each mount costs the start of every child: a view without devices or
  // fonts makes none for them.
  if (converter) argv.insert(argv.end(), {"--dev", "/dev"});
  auto bind_read_only = [&argv](std::string_view path) {
    argv.insert(argv.end(), {"--ro-bind-try", std::string(path), std::string(path)});
  };
  for (auto path : platform::CONFINED_LIBRARY_VIEW) bind_read_only(path);
  for (auto path : platform::CONFINED_CONVERTER_VIEW) {
    if (converter) bind_read_only(path);
  }
  for (auto folder : platform::USR_MERGED_FOLDERS) {
    std::error_code ec;
    const fs::path path(folder);
    if (fs::is_symlink(path, ec)) {
      const fs::path target = fs::read_symlink(path, ec);
      if (!ec) argv.insert(argv.end(), {"--symlink", target.native(), path.native()});
    } else if (fs::is_directory(path, ec)) {
      bind_read_only(folder);
    }
  }
  const std::vector<fs::path> extra = extra_readable(spec, program);
  for (const auto& path : extra) bind_read_only(path.native());
  if (!in_usr(holders.confine)) bind_read_only(holders.confine.native());
  // Last, so that nothing bound before hides it.
  argv.insert(argv.end(), {"--bind", work, work, "--chdir", work, "--clearenv"});
  for (std::string_view entry : environment) {
    const auto equals = entry.find('=');
    argv.insert(argv.end(), {"--setenv", std::string(entry.substr(0, equals)),
                             std::string(entry.substr(equals + 1))});
  }
  argv.emplace_back("--");
  // The /proc and /tmp of the sandbox, which show nothing of the server.
  append_confine(argv, spec, program, holders.confine, extra,
                 {.readable = {"/proc"}, .writable = {"/tmp"}, .sockets = {}}, report_fd);
  return argv;
}

std::vector<std::string> confine_command(const CommandSpec& spec, const fs::path& program,
                                         const fs::path& confine, int report_fd) {
  std::vector<std::string> argv;
  // Of /proc only its own entry: never the server's environment or command
  // line. A converter may make sockets in the server's /tmp and remove none;
  // the runner removes what it leaves there (process/left_sockets.hpp).
  append_confine(
      argv, spec, program, confine, extra_readable(spec, program),
      {.readable = {"/proc/self"}, .writable = {}, .sockets = {platform::CONFINED_SOCKET_FOLDER}},
      report_fd);
  return argv;
}

}  // namespace orvane::process::detail
