/*
 * Chooses a conversion route by looking up the lowered extension of a path, with pdf tried first,
 * then the images, then the Office formats, and the first match deciding. The file itself is not
 * opened, so a misnamed file takes the route of its name.
 */
#include "queue/document_kind.hpp"

#include <array>
#include <utility>

#include "process/platform.hpp"
#include "queue/file_names.hpp"

namespace orvane::queue {
namespace {

constexpr std::string_view WORD = "word2pdf";
constexpr std::string_view EXCEL = "excel2pdf";
constexpr std::string_view PPT = "ppt2pdf";

// The length counts too: a number above the listed pairs leaves pairs with empty texts, and a file
// without an extension would then match one and pass as an Office document.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> OFFICE_EXTENSIONS = {{
    {"doc", WORD},
    {"docx", WORD},
    {"wps", WORD},
    {"rtf", WORD},
    {"odt", WORD},
    {"xls", EXCEL},
    {"xlsx", EXCEL},
    {"xlsm", EXCEL},
    {"csv", EXCEL},
    {"et", EXCEL},
    {"ppt", PPT},
    {"pptx", PPT},
    {"pps", PPT},
    {"ppsx", PPT},
    {"dps", PPT},
}};

constexpr std::array<std::string_view, 7> IMAGE_EXTENSIONS = {"jpg",  "jpeg", "png", "tif",
                                                              "tiff", "bmp",  "heic"};

}  // namespace

DocumentKind classify_document(const std::filesystem::path& path) {
  const std::string extension = file_extension_lowercase(path);
  if (extension == "pdf") return DocumentKind::pdf();
  for (auto image : IMAGE_EXTENSIONS) {
    if (extension == image) return DocumentKind::image();
  }
  for (const auto& [office, subcommand] : OFFICE_EXTENSIONS) {
    // The view handed on points at a string literal, so the DocumentKind may outlive this call.
    if (extension == office) return DocumentKind::office(subcommand);
  }
  return DocumentKind::unsupported();
}

std::filesystem::path conversion_temp_root() {
  return std::filesystem::path(process::platform::CONVERSION_TEMP_ROOT);
}

}  // namespace orvane::queue
