// Office documents to PDF: LibreOffice first (headless, with a private
// profile and a private font configuration), the WPS command-line tool
// second, one conversion at a time in the whole server.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "process/command_runner.hpp"
#include "queue/pdf_examination.hpp"
#include "queue/pipeline_services.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::runtime {
struct QueueContext;
}

namespace orvane::queue {

// LibreOffice's target for word-processing documents: the text exporter
// leaves empty pages out.
inline constexpr std::string_view WORD_PDF_EXPORT_FILTER =
    R"(pdf:writer_pdf_Export:{"IsSkipEmptyPages":{"type":"boolean","value":"true"}})";

// Sentence of a conversion for which neither converter can be used.
inline constexpr std::string_view NO_OFFICE_CONVERTER =
    "Office 文件需要 LibreOffice 或 WPS 转成 PDF；PDF 和图片可以直接使用";

// The memory cap of each converter run (LibreOffice, the WPS tool): a
// document that needs more fails at the cap instead of taking the machine's
// memory, and the next job goes on. LibreOffice needs some 200 MiB for a
// 100-page report with pictures.
inline constexpr std::uint64_t CONVERTER_MEMORY_LIMIT = 1024ULL * 1024 * 1024;

// The settings in every private LibreOffice profile
// ("user/registrymodifications.xcu"), for every module LibreOffice has a
// setting for: content that a document links from outside the trusted
// locations (of which there are none) is blocked, the links of text
// documents and spreadsheets (linked sections, external data, DDE) are never
// updated, and macros never run (the highest security level, and macro
// execution switched off). Presentations, drawings, a web page's style sheets
// and pictures and a form's external data have no such setting: what keeps
// them in is the sandbox in which LibreOffice runs, where neither the files
// they name nor the network exist.
inline constexpr std::string_view LIBREOFFICE_PROFILE_SETTINGS =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)";

// What a conversion needs of the server.
struct OfficeConverters {
  // As configured; a bare name is looked up along PATH.
  std::string libreoffice_path;
  // Held for a whole conversion (both converters, the copy and the blank-page step).
  std::shared_ptr<runtime::AsyncMutex> lock;
  runtime::BlockingPool blocking_pool;
  // Reads the WPS tool's path from the settings. Blocking; runs on the pool.
  std::function<Result<std::string>()> load_wps_cli_path;
  process::CommandRunner run;
  // The memory cap of each converter run.
  std::optional<std::uint64_t> memory_limit = CONVERTER_MEMORY_LIMIT;
  // The font folders of the converter's private fonts.conf.
  std::vector<std::string> font_dirs;
  // Removes the blank inner pages of a converter's output.
  PdfExaminer pdf_examiner;
};

// The server's converters: LibreOffice and the lock of the queue context, the
// WPS tool from the stored settings, the platform's folders, run by the
// services' runner, their output examined by the services' PDF program.
OfficeConverters office_converters(const runtime::QueueContext& ctx,
                                   const PipelineServices& services);

// The system's font rules, which the private fonts.conf takes in: the
// aliases and substitutions (Times New Roman, Arial and Courier New to their
// metric twins, the generic families to the system's choice) that give a
// document the fonts a bare LibreOffice would. Missing, they are skipped.
inline constexpr std::string_view SYSTEM_FONT_RULES = "/etc/fonts/conf.d";

// The three lines of the private fonts.conf: the font folders, the system's
// font rules and the private cache.
std::string fonts_conf_text(const std::vector<std::string>& font_dirs,
                            const std::filesystem::path& font_cache);

// "file://" and the absolute path with each component percent-encoded, ending
// in "/"; none for a relative path.
std::optional<std::string> folder_file_url(const std::filesystem::path& folder);

// Stem of a document's copy in its conversion's work folder.
inline constexpr std::string_view OFFICE_COPY_STEM = "document";

// The name under which a client's document is copied into its conversion's
// work folder: OFFICE_COPY_STEM, "." and the extension of the sanitised name
// ("季度报告.DOCX" gives "document.DOCX"). LibreOffice names its output and its
// lock file (".~lock.<output>#") after its input, so a long client name would
// push them past the file system's 255-byte limit; the client's name stays the
// job's name and CUPS title.
std::string office_copy_name(std::string_view original_name);

// The name LibreOffice gives its output for `input`: the stem and ".pdf"
// ("document.pdf" without a usable stem).
std::string libreoffice_output_name(const std::filesystem::path& input);

// Converts `input` into a PDF at `target` (whose folder exists). `work_dir` is
// the conversion's own empty folder, which the caller removes afterwards; the
// converters run confined to it (process::Confinement), with their temporary
// files in it, and see nothing of the machine outside it but the system's
// view, their own installation and the fonts. They open the input only in
// the work folder: an input whose folder is not `work_dir` is first copied
// into it (as office_copy_name gives). `wps_subcommand` is
// "word2pdf", "excel2pdf" or "ppt2pdf"; each converter run gets `timeout` and
// the memory cap; LibreOffice reads a CSV file in the encoding, with the
// separator and with every column as text, as libreoffice_import_filter
// finds (never a failure);
// `converters` must outlive the call. Errors:
// OFFICE_CONTENT_TOO_LARGE for a package that unpacks to too much (before the
// lock is waited for), the system's error when the work folder cannot be
// prepared or the input cannot be copied into it, the settings' error,
// NO_OFFICE_CONVERTER, or the failures of the converters tried as
// "LibreOffice: …" and "WPS: …" joined by "；".
boost::asio::awaitable<Status> convert_office_document(
    const OfficeConverters& converters, std::filesystem::path input, std::filesystem::path work_dir,
    std::filesystem::path target, std::string wps_subcommand, std::chrono::nanoseconds timeout);

// The same with the server's converters (office_converters).
boost::asio::awaitable<Status> convert_office_document(
    const runtime::QueueContext& ctx, const PipelineServices& services, std::filesystem::path input,
    std::filesystem::path work_dir, std::filesystem::path target, std::string wps_subcommand,
    std::chrono::nanoseconds timeout);

}  // namespace orvane::queue
