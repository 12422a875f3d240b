/*
 * Makes text of a client's file name and recovers names whose bytes were each read as a character.
 * client_file_name_text maps bytes that are not UTF-8 one to one onto characters; repair_file_name
 * turns such characters back into bytes and tries its decodings on them. Demanding a character
 * above U+00FF keeps ordinary Latin names from being rewritten.
 */
#include "uploads/file_name_repair.hpp"

#include <optional>

#include "common/text_encoding.hpp"
#include "common/utf8.hpp"
#include "queue/file_names.hpp"

namespace orvane::uploads {
namespace {

bool has_wide_char(std::string_view text) {
  for (char32_t cp : utf8_decode(text)) {
    if (cp > 0xFF) return true;
  }
  return false;
}

// The decoding tried after plain UTF-8: chosen by a leading byte-order mark,
// else Windows-1252; nothing when the bytes are malformed for it.
std::optional<std::string> decode_by_mark(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    const auto rest = bytes.substr(3);
    if (!is_valid_utf8(rest)) return std::nullopt;
    return std::string(rest);
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
    return decode_utf16(bytes.substr(2), true);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    return decode_utf16(bytes.substr(2), false);
  }
  // Windows-1252 puts some bytes of 0x80-0x9F above U+00FF, such as 0x80 to U+20AC, so this too
  // can give a wide character.
  return decode_windows1252(bytes);
}

}  // namespace

std::string client_file_name_text(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  std::string text;
  text.reserve(raw.size() * 2);
  // The cast keeps byte 0xE9 at U+00E9 where `char` is signed.
  for (char c : raw) utf8_append(text, static_cast<unsigned char>(c));
  return text;
}

std::string repair_file_name(std::string_view name) {
  if (name.empty()) return std::string(queue::UNNAMED_FILE);
  const std::string text = utf8_lossy(name);

  std::string bytes;
  bytes.reserve(text.size());
  for (char32_t cp : utf8_decode(text)) {
    // No single byte gives such a character, so the name was not read byte by byte.
    if (cp > 0xFF) return text;
    bytes.push_back(static_cast<char>(cp));
  }
  // Characters U+00E4 U+00B8 U+00AD give bytes E4 B8 AD, which decode to U+4E2D and are taken.
  if (is_valid_utf8(bytes) && has_wide_char(bytes)) return bytes;
  const auto decoded = decode_by_mark(bytes);
  if (decoded && has_wide_char(*decoded)) return *decoded;
  return text;
}

}  // namespace orvane::uploads
