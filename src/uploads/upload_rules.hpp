// The rules of the upload form: how many files, which file names and
// extensions, the preview PDFs' names, and the print options with their
// defaults from the settings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "database/settings.hpp"

namespace orvane::uploads {

// Form fields.
inline constexpr std::string_view FILES_FIELD = "files";
inline constexpr std::string_view PREPARED_FILES_FIELD = "preparedFiles";

// The text parts that carry print options; the form's other text parts are
// passed over unread.
inline constexpr std::array<std::string_view, 6> OPTION_FIELDS = {"printer",   "media", "sides",
                                                                  "fitToPage", "color", "copies"};

// True for a name of OPTION_FIELDS.
bool is_option_field(std::string_view name);

// An upload keeps at most this many documents.
inline constexpr std::size_t MAX_UPLOAD_FILES = 20;
// An option text may hold this many bytes (as UTF-8).
inline constexpr std::size_t MAX_OPTION_BYTES = 4096;

inline constexpr std::string_view TOO_MANY_FILES = "每次最多上传 20 个文件";
inline constexpr std::string_view UNSUPPORTED_FORMAT = "不支持的文件格式：{}";  // the file name
inline constexpr std::string_view PREVIEW_NAME_INVALID = "预览 PDF 的文件名必须是 0.pdf 等序号";
inline constexpr std::string_view PREVIEW_DUPLICATE = "同一文件不能提交多个预览 PDF";
inline constexpr std::string_view UNSUPPORTED_FILE_FIELD = "不支持的上传文件字段";
inline constexpr std::string_view OPTION_TOO_LONG = "打印参数过长";
inline constexpr std::string_view NO_FILES = "没有收到文件";
inline constexpr std::string_view NO_PREVIEWS = "没有收到预览确认的 PDF";
inline constexpr std::string_view PREVIEW_WITHOUT_FILE = "预览 PDF 对应的文件不存在";
inline constexpr std::string_view PREVIEW_UNREADABLE = "预览 PDF 无法读取或没有页面";
inline constexpr std::string_view COPIES_INVALID = "打印份数无效";
inline constexpr std::string_view COPIES_OUT_OF_RANGE = "打印份数必须在 1 到 20 之间";
inline constexpr std::string_view SIDES_INVALID = "双面设置无效";
inline constexpr std::string_view MEDIA_INVALID = "纸张规格无效";
inline constexpr std::string_view PRINTER_NOT_FOUND = "所选打印机不存在";
inline constexpr std::string_view BOOL_OPTION_INVALID = "布尔打印参数无效";

// The extensions an upload accepts: exactly those the print queue can print.
inline constexpr std::array<std::string_view, 23> UPLOAD_EXTENSIONS = {
    "pdf",  "doc", "docx", "wps", "rtf", "odt",  "xls", "xlsx", "xlsm", "csv",  "et", "ppt",
    "pptx", "pps", "ppsx", "dps", "jpg", "jpeg", "png", "heic", "tif",  "tiff", "bmp"};

// True for an extension (already lower case) of UPLOAD_EXTENSIONS.
bool is_upload_extension(std::string_view extension);

// The type of a form file: the part's own Content-Type when it is a valid
// media type (its type and subtype lowered), else the type of the lower-case
// extension, else "application/octet-stream".
std::string upload_mime_type(const std::optional<std::string>& declared,
                             std::string_view extension);

// The document position a preview PDF stands for: the (repaired) file name
// must be a decimal number (digits, one leading "+" allowed) below 20
// followed by ".pdf" in lower case.
std::optional<std::size_t> parse_preview_index(std::string_view file_name);

// Nothing: `fallback`; exactly "1", "on", "true": true; exactly "0", "off",
// "false": false; any other text fails with "布尔打印参数无效".
Result<bool> parse_bool_option(const std::optional<std::string>& text, bool fallback);

// Decimal digits (one leading "+" allowed) up to 255; nothing otherwise.
std::optional<std::uint8_t> parse_copies(std::string_view text);

// The print options shared by all jobs of one upload.
struct UploadOptions {
  std::string printer;
  std::string media;
  std::string sides;
  bool fit_to_page = false;
  bool color = false;
  std::uint8_t copies = 1;

  friend bool operator==(const UploadOptions&, const UploadOptions&) = default;
};

// The options from the form's texts (part name to text, taken as sent: an
// empty text is a value), each from the settings when its part is missing,
// checked in the upload's order. The error's message is the client's text.
// Whether CUPS knows the printer is for the caller to check.
Result<UploadOptions> resolve_upload_options(const std::map<std::string, std::string>& texts,
                                             const database::Settings& settings);

}  // namespace orvane::uploads
