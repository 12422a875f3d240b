#include "integration/office/office_test_support.hpp"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "process/platform.hpp"
#include "queue/document_kind.hpp"

namespace orvane::testing {

namespace fs = std::filesystem;

queue::OfficeConverters make_converters(std::string libreoffice_path, std::string wps_path) {
  queue::OfficeConverters converters;
  converters.libreoffice_path = std::move(libreoffice_path);
  converters.lock = std::make_shared<runtime::AsyncMutex>();
  converters.blocking_pool = runtime::make_blocking_pool(2);
  converters.load_wps_cli_path = [wps_path]() -> Result<std::string> { return wps_path; };
  converters.run = process::default_command_runner();
  converters.font_dirs.assign(process::platform::FONT_DIRS.begin(),
                              process::platform::FONT_DIRS.end());
  return converters;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_script(const fs::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

namespace {

// The fields of /proc/<pid>/stat after the command name: state, ppid, pgrp.
bool read_stat(const fs::path& dir, char& state, int& pgrp) {
  std::string text = read_text(dir / "stat");
  auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  int ppid = 0;
  return static_cast<bool>(fields >> state >> ppid >> pgrp);
}

template <class Match>
std::vector<int> live_processes(Match match) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    int pgrp = 0;
    if (!read_stat(entry.path(), state, pgrp) || state == 'Z' || state == 'X') continue;
    if (match(entry.path(), pgrp)) out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace

std::vector<int> live_processes_in_group(int pgid) {
  return live_processes([pgid](const fs::path&, int pgrp) { return pgrp == pgid; });
}

std::vector<int> live_processes_mentioning(const std::string& text) {
  return live_processes([&text](const fs::path& dir, int) {
    return read_text(dir / "cmdline").find(text) != std::string::npos;
  });
}

}  // namespace orvane::testing
