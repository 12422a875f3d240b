// What a PDF examination may give and how it says why a PDF cannot be read:
// shared by the examination program, which reads the PDF, and the server, which
// words the program's answer. No PDF library here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvane::pdf_examine {

// The most pages a counted PDF may have.
inline constexpr std::uint32_t MAX_PDF_PAGES = 1'000'000;

// What a job says when the PDF it is about to print cannot be read.
inline constexpr std::string_view PDF_ENCRYPTED_MESSAGE = "PDF 已加密，无法打印";
inline constexpr std::string_view PDF_DAMAGED_MESSAGE = "PDF 文件已损坏或不是有效的 PDF，无法打印";
inline constexpr std::string_view PDF_FILE_UNREADABLE_MESSAGE = "无法读取要打印的 PDF 文件";

// Why a PDF could not be read.
enum class Refusal {
  file,       // the file itself cannot be opened or read
  damaged,    // no readable PDF, or its streams decode past the limits
  encrypted,  // it opens only with a password
};

// Whom a count speaks to: `plain` gives "无法解析 {path}" for any file it
// cannot read (the server's own callers), `printable` speaks to the job's
// owner, who must not see the server's paths.
enum class Wording { plain, printable };

// The checks on a page tree of `pages` pages, in order: "PDF 页数过大" (more
// than an unsigned 32-bit count), "PDF 不包含可打印页面" (none),
// "PDF 页数超出支持范围" (more than MAX_PDF_PAGES).
Result<std::uint32_t> checked_count(std::uint64_t pages);

// The error of a count that could not read the PDF at `path`: "无法解析 {path}"
// in the plain wording; PDF_FILE_UNREADABLE_MESSAGE, PDF_DAMAGED_MESSAGE or
// PDF_ENCRYPTED_MESSAGE in the printable one. `cause` goes beneath it.
Error unreadable_pdf(Refusal why, std::string cause, const std::filesystem::path& path,
                     Wording wording);

// The error of a blank-page check that could not read the converted PDF at
// `path`: "无法检查转换后的 PDF：{path}", with the cause.
Error uncheckable_pdf(const std::filesystem::path& path, std::string cause);

}  // namespace orvane::pdf_examine
