#include "queue/document_kind.hpp"

#include <array>
#include <utility>

#include "process/platform.hpp"
#include "queue/file_names.hpp"

namespace orvane::queue {
namespace {

constexpr std::string_view kWord = "word2pdf";
constexpr std::string_view kExcel = "excel2pdf";
constexpr std::string_view kPpt = "ppt2pdf";

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kOfficeExtensions = {{
    {"doc", kWord},
    {"docx", kWord},
    {"wps", kWord},
    {"rtf", kWord},
    {"odt", kWord},
    {"xls", kExcel},
    {"xlsx", kExcel},
    {"xlsm", kExcel},
    {"csv", kExcel},
    {"et", kExcel},
    {"ppt", kPpt},
    {"pptx", kPpt},
    {"pps", kPpt},
    {"ppsx", kPpt},
    {"dps", kPpt},
}};

constexpr std::array<std::string_view, 7> kImageExtensions = {"jpg",  "jpeg", "png", "tif",
                                                              "tiff", "bmp",  "heic"};

}  // namespace

DocumentKind classify_document(const std::filesystem::path& path) {
  const std::string extension = file_extension_lowercase(path);
  if (extension == "pdf") return DocumentKind::pdf();
  for (auto image : kImageExtensions) {
    if (extension == image) return DocumentKind::image();
  }
  for (const auto& [office, subcommand] : kOfficeExtensions) {
    if (extension == office) return DocumentKind::office(subcommand);
  }
  return DocumentKind::unsupported();
}

std::filesystem::path conversion_temp_root() {
  return std::filesystem::path(process::platform::CONVERSION_TEMP_ROOT);
}

}  // namespace orvane::queue
