/*
 * Checks what an upload form sends and turns it into file types, preview positions and print
 * options. The functions work on their arguments and constant tables alone, keeping no state
 * between calls. resolve_upload_options draws the option rules together: it takes each value from
 * the form or the settings, converts flags and copies, then checks the merged result, so values
 * from the settings meet the same limits. The first failure ends it, so the order of its steps
 * decides which message the client gets.
 */
#include "uploads/upload_rules.hpp"

#include <algorithm>
#include <utility>

#include "common/ascii.hpp"
#include "cups/printers.hpp"

namespace orvane::uploads {
namespace {

struct TypeOf {
  std::string_view extension;
  std::string_view mime_type;
};

// The common types of the extensions an upload accepts.
constexpr TypeOf MIME_TYPES[] = {
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"wps", "application/vnd.ms-works"},
    {"rtf", "application/rtf"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"csv", "text/csv"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"heic", "image/heic"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"bmp", "image/bmp"},
};

// Visible ASCII without the separators of a media type. As "/" is one of them, "a/b/c" fails on
// its subtype, and an empty side, as in "/pdf", fails too.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "type/subtype" and its parameters, the essence lowered; nothing when the
// essence is not two tokens.
std::optional<std::string> valid_media_type(std::string_view text) {
  text = trim_blanks(text);
  const auto semi = text.find(';');
  // Without a ";" `semi` is npos and the whole text is the essence.
  const auto essence = trim_blanks(text.substr(0, semi));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) ||
      !is_token(essence.substr(slash + 1))) {
    return std::nullopt;
  }
  std::string out = ascii_lowercase(essence);
  // Parameters are copied unchecked and in their own case, since a value may depend on it:
  // "Text/CSV ; charset=UTF-8" becomes "text/csv; charset=UTF-8".
  if (semi != std::string_view::npos) out += text.substr(semi);
  return out;
}

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits with one optional leading "+", up to `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  // Drops one sign only: "++3" then fails the digit test, and so does "+" alone, being empty by
  // then.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!is_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so a long run of digits stops early and `value` cannot wrap with
    // the small limits used here (19 and 255). For 255, "256" reaches 25, then 256, and is
    // refused. Leading zeros are harmless: "007" gives 7.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<std::string> text_of(const std::map<std::string, std::string>& texts,
                                   std::string_view name) {
  auto found = texts.find(std::string(name));
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

}  // namespace

bool is_upload_extension(std::string_view extension) {
  return std::find(UPLOAD_EXTENSIONS.begin(), UPLOAD_EXTENSIONS.end(), extension) !=
         UPLOAD_EXTENSIONS.end();
}

std::string upload_mime_type(const std::optional<std::string>& declared,
                             std::string_view extension) {
  if (declared) {
    // A malformed declared type is not an error; the extension decides instead.
    if (auto valid = valid_media_type(*declared)) return *valid;
  }
  for (const auto& entry : MIME_TYPES) {
    if (entry.extension == extension) return std::string(entry.mime_type);
  }
  // Reached by accepted extensions without a table entry, "et" and "dps", as well as by unknown
  // ones.
  return "application/octet-stream";
}

std::optional<std::size_t> parse_preview_index(std::string_view file_name) {
  constexpr std::string_view SUFFIX = ".pdf";
  // The size test comes first because `size() - 4` would wrap around on a shorter name.
  if (file_name.size() < SUFFIX.size() || file_name.substr(file_name.size() - 4) != SUFFIX) {
    return std::nullopt;
  }
  // The limit is the last position, 19: "0.pdf" and "+7.pdf" give 0 and 7, while "20.pdf" and a
  // bare ".pdf" give nothing.
  const auto index =
      parse_unsigned(file_name.substr(0, file_name.size() - 4), MAX_UPLOAD_FILES - 1);
  if (!index) return std::nullopt;
  return static_cast<std::size_t>(*index);
}

Result<bool> parse_bool_option(const std::optional<std::string>& text, bool fallback) {
  if (!text) return fallback;
  if (*text == "1" || *text == "on" || *text == "true") return true;
  if (*text == "0" || *text == "off" || *text == "false") return false;
  return Error(std::string(BOOL_OPTION_INVALID));
}

std::optional<std::uint8_t> parse_copies(std::string_view text) {
  // 255 is the most the result type holds, so the cast below loses nothing. The narrower range of
  // 1 to 20 is left to resolve_upload_options, which gives it a message of its own.
  const auto value = parse_unsigned(text, 255);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

bool is_option_field(std::string_view name) {
  return std::find(OPTION_FIELDS.begin(), OPTION_FIELDS.end(), name) != OPTION_FIELDS.end();
}

Result<UploadOptions> resolve_upload_options(const std::map<std::string, std::string>& texts,
                                             const database::Settings& settings) {
  UploadOptions options;
  options.printer = text_of(texts, "printer").value_or(settings.printer);
  options.media = text_of(texts, "media").value_or(settings.media);
  options.sides = text_of(texts, "sides").value_or(settings.sides);
  // Both flags are read before the copies, so a form with a bad flag and bad copies gets the
  // flag's message.
  ORVANE_TRY(options.fit_to_page,
             parse_bool_option(text_of(texts, "fitToPage"), settings.fit_to_page));
  ORVANE_TRY(options.color, parse_bool_option(text_of(texts, "color"), settings.color));
  options.copies = settings.copies;
  if (auto copies = text_of(texts, "copies")) {
    auto parsed = parse_copies(*copies);
    // An empty text, "-1" or "256" ends here, while "0" or "21" parses and fails the range check
    // below.
    if (!parsed) return Error(std::string(COPIES_INVALID));
    options.copies = *parsed;
  }

  // Applies to the merged value, so a count from the settings outside 1 to 20 is refused as well.
  if (options.copies < 1 || options.copies > 20) return Error(std::string(COPIES_OUT_OF_RANGE));
  if (!database::is_valid_sides_text(options.sides)) return Error(std::string(SIDES_INVALID));
  ORVANE_CHECK(cups::validate_printer_name(options.printer));
  // The 64 counts bytes, not characters: at three bytes each, 21 characters make 63 and fit, 22
  // make 66 and do not.
  if (options.media.empty() || options.media.size() > 64 ||
      database::has_disallowed_name_char(options.media)) {
    return Error(std::string(MEDIA_INVALID));
  }
  return options;
}

}  // namespace orvane::uploads
