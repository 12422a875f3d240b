#include "pdf-examine/examination_rules.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

namespace orvane::pdf_examine {

Result<std::uint32_t> checked_count(std::uint64_t pages) {
  if (pages > std::numeric_limits<std::uint32_t>::max()) return Error("PDF 页数过大");
  if (pages == 0) return Error("PDF 不包含可打印页面");
  if (pages > MAX_PDF_PAGES) return Error("PDF 页数超出支持范围");
  return static_cast<std::uint32_t>(pages);
}

Error unreadable_pdf(Refusal why, std::string cause, const std::filesystem::path& path,
                     Wording wording) {
  std::string message;
  if (wording == Wording::plain) {
    message = fmt::format("无法解析 {}", path.string());
  } else {
    switch (why) {
      case Refusal::file:
        message = PDF_FILE_UNREADABLE_MESSAGE;
        break;
      case Refusal::damaged:
        message = PDF_DAMAGED_MESSAGE;
        break;
      case Refusal::encrypted:
        message = PDF_ENCRYPTED_MESSAGE;
        break;
    }
  }
  return Error(std::move(message)).caused_by(std::move(cause));
}

Error uncheckable_pdf(const std::filesystem::path& path, std::string cause) {
  return Error(fmt::format("无法检查转换后的 PDF：{}", path.string())).caused_by(std::move(cause));
}

}  // namespace orvane::pdf_examine
