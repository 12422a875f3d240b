/*
 * Turns an Office document into a PDF by running LibreOffice and then, if that is not found or
 * fails, the WPS tool. One coroutine drives it: it checks the package, takes the shared lock,
 * fills the work folder with a font configuration and the document's copy, and tries the
 * converters in turn until finish_conversion accepts an output. A failed preparation step ends the
 * conversion at once, while a failed converter only adds its message to a list that becomes the
 * final error. File work runs on the blocking pool through file_task, whose lambdas hand results
 * back through captured references. The overload that takes a queue context only assembles the
 * converters and forwards to the other.
 */
#include "queue/office_conversion.hpp"

#include <exception>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/blocking.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "database/settings.hpp"
#include "process/platform.hpp"
#include "queue/conversion_check.hpp"
#include "queue/converter_failure.hpp"
#include "queue/csv_format.hpp"
#include "queue/document_kind.hpp"
#include "queue/file_names.hpp"
#include "queue/find_executable.hpp"
#include "queue/office_package.hpp"
#include "queue/work_folders.hpp"
#include "runtime/queue_context.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;

// Meant for arguments, environment values and configuration text. The file operations here take
// the path itself, since the lossy text of a name that is not UTF-8 can differ from the name on
// disk.
std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// Control bytes, the space and everything from 0x7F up are encoded, so a UTF-8 letter such as "é"
// becomes "%C3%A9". "%" is in the list because a folder really named "a%20b" would otherwise be
// read back as "a b".
bool needs_percent_encoding(unsigned char byte) {
  if (byte < 0x21 || byte >= 0x7F) return true;
  return std::string_view("\"#%/<>?\\`{}").find(static_cast<char>(byte)) != std::string_view::npos;
}

// Runs a file operation on the blocking pool; a task that ends abnormally
// gives BACKGROUND_TASK_FAILED. The work captures by reference only (see
// common/blocking.hpp); the referenced locals outlive the await.
template <class F>
boost::asio::awaitable<Status> file_task(const runtime::BlockingPool& pool, F work) {
  const boost::asio::any_io_executor blocking = pool->get_executor();
  // Declared outside the try block so that it survives it. Either the awaited result or the
  // handler fills it, so the dereference at the end has a value.
  std::optional<Status> status;
  try {
    status = co_await orvane::run_blocking(blocking, work);
  } catch (...) {
    status = Error(std::string(BACKGROUND_TASK_FAILED));
  }
  co_return std::move(*status);
}

// Missing parent folders are created too, and a folder that already exists is no error.
Status create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error(os_error_text(ec.value()));
  return {};
}

// Replaces what the file held. The "e" in the mode closes the descriptor on exec, so a program
// started meanwhile by another thread does not inherit it.
Status write_file(const fs::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) return Error(os_error_text(errno));
  int failure = 0;
  // errno is saved at once because fclose may overwrite it.
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) failure = errno;
  // fclose runs even after a failed write, to release the stream. It also flushes the buffer, so a
  // full disk may show up only here; an earlier write error is kept as the first cause.
  if (std::fclose(file) != 0 && failure == 0) failure = errno;
  if (failure != 0) return Error(os_error_text(failure));
  return {};
}

// The folder of a program, links followed; none when the program cannot be
// found. Blocking.
std::optional<fs::path> program_folder(const std::string& program) {
  const auto found = executable_path(program);
  if (!found) return std::nullopt;
  std::error_code ec;
  // A link in a folder such as /usr/bin would name that folder and not the one with the program's
  // own files, which is what the confinement has to make readable.
  const fs::path real = fs::canonical(*found, ec);
  if (ec) return std::nullopt;
  return real.parent_path();
}

// Where LibreOffice is installed, links followed: the folder above "program"
// for its own layout (".../libreoffice/program/soffice" gives
// ".../libreoffice"), else the program's folder; none when the program
// cannot be found. Blocking.
std::optional<fs::path> libreoffice_installation(const std::string& program) {
  auto folder = program_folder(program);
  if (folder && folder->filename() == "program") return folder->parent_path();
  return folder;
}

// How LibreOffice is held: besides the system's view it reads its own
// installation and the fonts, and it writes only its work folder. No file
// that a document links from elsewhere (the data folder, other work folders,
// the user's own files) can be read, whatever way the document finds to link
// it.
process::Confinement libreoffice_confinement(const std::optional<fs::path>& installation,
                                             const std::vector<std::string>& font_dirs,
                                             const fs::path& work_dir) {
  process::Confinement confinement{.work_dir = work_dir, .readable = {}};
  // An installation that could not be resolved only leaves this entry out; the run is still
  // attempted.
  if (installation) confinement.readable.push_back(*installation);
  for (const auto& dir : font_dirs) confinement.readable.emplace_back(dir);
  return confinement;
}

// The input where the converters can open it: itself when it lies in the
// work folder, else its copy there. Blocking.
Result<fs::path> input_in_work_folder(const fs::path& input, const fs::path& work_dir) {
  // The paths are compared as written, component by component, without resolving links or dots.
  // Another spelling of the work folder therefore counts as a different folder.
  if (input.parent_path() == work_dir) return input;
  const fs::path copy = work_dir / office_copy_name(path_text(input.filename()));
  std::error_code ec;
  fs::copy_file(input, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return Error(os_error_text(ec.value()));
  return copy;
}

}  // namespace

std::string fonts_conf_text(const std::vector<std::string>& font_dirs, const fs::path& font_cache) {
  std::string dirs;
  // Folders "/a" and "/b" give "<dir>/a</dir><dir>/b</dir>", in the order of the list; an empty
  // list adds nothing.
  for (const auto& dir : font_dirs) dirs += fmt::format("<dir>{}</dir>", dir);
  return fmt::format(
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
      "<fontconfig>{}<include ignore_missing=\"yes\">{}</include><cachedir>{}</cachedir>"
      "</fontconfig>\n",
      dirs, SYSTEM_FONT_RULES, path_text(font_cache));
}

std::optional<std::string> folder_file_url(const fs::path& folder) {
  if (!folder.is_absolute()) return std::nullopt;
  std::string url = "file://";
  for (const auto& component : folder.relative_path()) {
    const std::string& text = component.native();
    // A path that ends in a slash has an empty last component, which would double the final slash.
    if (text.empty() || text == ".") continue;
    url += '/';
    // Read as unsigned, so that bytes from 0x80 up compare and format as 80 to FF and not as
    // negative numbers.
    for (unsigned char byte : text) {
      if (needs_percent_encoding(byte)) {
        url += fmt::format("%{:02X}", byte);
      } else {
        url += static_cast<char>(byte);
      }
    }
  }
  url += '/';
  return url;
}

// LibreOffice is told only the output folder, so this name must match the one it chooses, or
// finish_conversion would look for the wrong file.
std::string libreoffice_output_name(const fs::path& input) {
  auto name = path_file_name(input.native());
  if (!name) return "document.pdf";
  std::string_view stem = *name;
  // The extension comes without its dot, hence the extra character: "report.v2.docx" loses five
  // and becomes "report.v2.pdf".
  if (auto ext = file_name_extension(*name)) stem.remove_suffix(ext->size() + 1);
  if (!is_valid_utf8(stem)) return "document.pdf";
  return std::string(stem) + ".pdf";
}

std::string office_copy_name(std::string_view original_name) {
  const std::string name = sanitize_file_name(original_name);
  const auto extension = file_name_extension(name);
  // Without an extension the copy is plain "document", for which libreoffice_output_name still
  // gives "document.pdf".
  if (!extension) return std::string(OFFICE_COPY_STEM);
  return fmt::format("{}.{}", OFFICE_COPY_STEM, *extension);
}

OfficeConverters office_converters(const runtime::QueueContext& ctx,
                                   const PipelineServices& services) {
  OfficeConverters converters;
  converters.libreoffice_path = ctx.libreoffice_path.native();
  // Converters built from the same queue context share this one mutex; a mutex of their own would
  // let conversions overlap.
  converters.lock = ctx.libreoffice_lock;
  converters.blocking_pool = ctx.blocking_pool;
  // The settings are read when a conversion reaches the WPS step, not here, because loading them
  // blocks. The lambda keeps its own copy of ctx.db and does not refer to ctx.
  converters.load_wps_cli_path = [db = ctx.db]() -> Result<std::string> {
    auto settings = database::blocking::load_settings(db);
    if (!settings) return std::move(settings).error();
    return std::move(settings->wps_cli_path);
  };
  converters.run = services.run;
  converters.font_dirs.assign(process::platform::FONT_DIRS.begin(),
                              process::platform::FONT_DIRS.end());
  converters.pdf_examiner = pdf_examiner(ctx, services);
  return converters;
}

boost::asio::awaitable<Status> convert_office_document(const OfficeConverters& converters,
                                                       fs::path input, fs::path work_dir,
                                                       fs::path target, std::string wps_subcommand,
                                                       std::chrono::nanoseconds timeout) {
  const auto& pool = converters.blocking_pool;
  const boost::asio::any_io_executor blocking = pool->get_executor();
  // A package that unpacks to more than any converter could hold waits for
  // nothing.
  ORVANE_CO_CHECK(co_await file_task(pool, [&input] { return check_office_package(input); }));
  // Kept in a local of the coroutine, so the lock stays held across every await below and is given
  // up on whichever return is taken.
  auto held = co_await converters.lock->lock();
  std::vector<std::string> errors;

  // The cache lies in the work folder because that is the only place a confined converter may
  // write.
  const fs::path font_cache = work_dir / "font-cache";
  const fs::path fonts_conf = work_dir / "fonts.conf";
  ORVANE_CO_CHECK(co_await file_task(pool, [&font_cache] { return create_folder(font_cache); }));
  const std::string fonts_conf_content = fonts_conf_text(converters.font_dirs, font_cache);
  ORVANE_CO_CHECK(co_await file_task(pool, [&fonts_conf, &fonts_conf_content] {
    return write_file(fonts_conf, fonts_conf_content);
  }));
  // From here on `input` names the file in the work folder, and the import filter, the arguments
  // and the output name all follow from it: "/data/plan.docx" becomes "document.docx" there, and
  // LibreOffice's result "document.pdf".
  ORVANE_CO_CHECK(co_await file_task(pool, [&input, &work_dir]() -> Status {
    ORVANE_TRY(input, input_in_work_folder(input, work_dir));
    return {};
  }));

  // LibreOffice, with a fresh profile of its own inside the work folder.
  if (co_await find_executable(pool, converters.libreoffice_path)) {
    const fs::path profile = work_dir / "libreoffice-profile";
    const fs::path settings = profile / "user" / "registrymodifications.xcu";
    std::optional<fs::path> installation;
    std::optional<std::string> import_filter;
    const std::string& program = converters.libreoffice_path;
    // These steps share one trip to the pool because each of them blocks. The "user" folder must
    // exist before the settings are written, as opening a file does not create its folder, and the
    // settings must be in place before LibreOffice starts.
    ORVANE_CO_CHECK(co_await file_task(
        pool, [&settings, &installation, &program, &import_filter, &input]() -> Status {
          ORVANE_CHECK(create_folder(settings.parent_path()));
          installation = libreoffice_installation(program);
          import_filter = libreoffice_import_filter(input);
          return write_file(settings, std::string(LIBREOFFICE_PROFILE_SETTINGS));
        }));
    auto profile_url = folder_file_url(profile);
    // Reached only when the work folder is a relative path. It ends the whole conversion; WPS is
    // not tried.
    if (!profile_url) co_return Error("无法创建 LibreOffice 临时配置目录");

    process::CommandSpec spec;
    spec.program = converters.libreoffice_path;
    // Without this option LibreOffice would use the account's own profile and none of the settings
    // written above.
    spec.args = {"-env:UserInstallation=" + *profile_url, "--headless"};
    // A CSV file carries no word of its encoding or separator: without them
    // LibreOffice reads it as Western text split at commas, and takes cells
    // that look like numbers for numbers.
    if (import_filter) spec.args.push_back("--infilter=" + *import_filter);
    // Spreadsheets and presentations get plain "pdf", which leaves the choice of exporter to
    // LibreOffice.
    spec.args.insert(
        spec.args.end(),
        {"--convert-to", wps_subcommand == "word2pdf" ? std::string(WORD_PDF_EXPORT_FILTER) : "pdf",
         "--outdir", path_text(work_dir), path_text(input)});
    // Fontconfig reads the private file in place of the system's, and temporary files go to the
    // work folder, since /tmp is not writable for the confined program.
    spec.env = {{"FONTCONFIG_FILE", path_text(fonts_conf)},
                {"TMPDIR", path_text(work_dir)},
                {std::string(WORK_FOLDER_VARIABLE), path_text(work_dir)}};
    // The limit holds for each run. With 60 seconds, a conversion that tries both converters may
    // take about 120, and the wait for the lock comes on top.
    spec.timeout = timeout;
    spec.memory_limit = converters.memory_limit;
    spec.confinement = libreoffice_confinement(installation, converters.font_dirs, work_dir);
    auto ran = co_await converters.run(std::move(spec));
    if (!ran) {
      errors.push_back(
          "LibreOffice: " +
          converter_failure(program, ran.error(), ConverterComplaint::noise).message());
    } else {
      // Named: gcc 12 destroys a temporary argument inside co_await twice.
      const fs::path made = work_dir / libreoffice_output_name(input);
      const std::string label = "LibreOffice";
      // A run that ended well does not yet mean a usable PDF. Only this step decides, and its
      // failure leads on to WPS just as a failed run does.
      auto finished = co_await finish_conversion(converters.pdf_examiner, made, target, label);
      if (finished) co_return Status{};
      errors.push_back("LibreOffice: " + finished.error().message());
    }
  }

  // The WPS tool named in the settings.
  std::optional<Result<std::string>> wps_path;
  try {
    const auto& load = converters.load_wps_cli_path;
    // A missing loader counts as an empty path; calling an empty std::function would throw and be
    // reported as a failed background task.
    wps_path = co_await orvane::run_blocking(
        blocking, [&load] { return load ? load() : Result<std::string>(std::string()); });
  } catch (...) {
    wps_path = Error(std::string(BACKGROUND_TASK_FAILED));
  }
  // A settings error is returned as it stands, without the LibreOffice failure collected so far.
  if (!*wps_path) co_return std::move(*wps_path).error();
  if (co_await find_executable(pool, **wps_path)) {
    // This tool is given its output path as an argument, so no name has to be predicted.
    const fs::path output = work_dir / "print-ready.pdf";
    // The tool reads its own installation: its folder.
    std::optional<fs::path> installation;
    const std::string& program = **wps_path;
    ORVANE_CO_CHECK(co_await file_task(pool, [&installation, &program]() -> Status {
      installation = program_folder(program);
      return {};
    }));
    process::CommandSpec spec;
    spec.program = program;
    spec.args = {wps_subcommand, path_text(input), "--output", path_text(output), "--json"};
    spec.env = {{std::string(WORK_FOLDER_VARIABLE), path_text(work_dir)}};
    spec.timeout = timeout;
    spec.memory_limit = converters.memory_limit;
    spec.confinement = process::Confinement{.work_dir = work_dir, .readable = {}};
    if (installation) spec.confinement->readable.push_back(*installation);
    auto ran = co_await converters.run(std::move(spec));
    if (!ran) {
      errors.push_back(
          "WPS: " + converter_failure(program, ran.error(), ConverterComplaint::noise).message());
    } else {
      const std::string label = "WPS";
      auto finished = co_await finish_conversion(converters.pdf_examiner, output, target, label);
      if (finished) co_return Status{};
      errors.push_back("WPS: " + finished.error().message());
    }
  }

  // A converter that was found has either returned success or added an error, so an empty list
  // means that neither was found.
  if (errors.empty()) co_return Error(std::string(NO_OFFICE_CONVERTER));
  std::string joined;
  for (const auto& text : errors) {
    if (!joined.empty()) joined += "；";
    joined += text;
  }
  co_return Error(std::move(joined));
}

boost::asio::awaitable<Status> convert_office_document(const runtime::QueueContext& ctx,
                                                       const PipelineServices& services,
                                                       fs::path input, fs::path work_dir,
                                                       fs::path target, std::string wps_subcommand,
                                                       std::chrono::nanoseconds timeout) {
  // The converters live in this coroutine's frame, and the inner conversion holds a reference to
  // them. It is therefore awaited here; returning its awaitable directly would leave that
  // reference dangling.
  const OfficeConverters converters = office_converters(ctx, services);
  co_return co_await convert_office_document(converters, std::move(input), std::move(work_dir),
                                             std::move(target), std::move(wps_subcommand), timeout);
}

}  // namespace orvane::queue
