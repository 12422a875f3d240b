#include "integration/office/office_test_support.hpp"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "process/platform.hpp"
#include "queue/document_kind.hpp"
#include "support/own_programs.hpp"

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
  converters.pdf_examiner =
      queue::PdfExaminer{pdf_examine_program(), converters.run, converters.blocking_pool,
                         std::make_shared<const fs::path>(fs::temp_directory_path())};
  return converters;
}

void note_programs(queue::OfficeConverters& converters, std::vector<std::string>& programs) {
  converters.run = [&programs, run = converters.run](process::CommandSpec spec) {
    programs.push_back(spec.program.string());
    return run(std::move(spec));
  };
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

}  // namespace orvane::testing
