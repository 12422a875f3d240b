/*
 * Splits, cleans and shortens file names as text, without touching the disk. path_file_name and
 * file_name_extension find the parts, as views into the caller's text, and the other functions
 * build on them. sanitize_file_name works on decoded characters and limits their number, while
 * fit_file_name_bytes works on the encoded bytes, so a name within the first limit can still need
 * the second.
 */
#include "queue/file_names.hpp"

#include <array>

#include "common/utf8.hpp"

namespace orvane::queue {
namespace {

constexpr std::u32string_view REPLACED_CHARS = U"\\/:*?\"<>|";

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) utf8_append(out, cp);
  return out;
}

// The first `max_bytes` bytes or fewer, never ending inside a character.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // A byte of the form 10xxxxxx continues a character, so the end moves back to a byte that starts
  // one: a two-byte character cut at 1 gives an empty text.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::optional<std::string_view> path_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  // The last piece sets pos to size + 1, which ends the loop. Empty and "." pieces are passed
  // over, so "a/b/" and "a/b/." both give "b".
  while (pos <= path.size()) {
    auto end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const auto piece = path.substr(pos, end - pos);
    if (!piece.empty() && piece != ".") last = piece;
    pos = end + 1;
  }
  // A ".." counts only when it comes last: "../a" gives "a", but "a/.." gives none.
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> file_name_extension(std::string_view file_name) {
  if (file_name == "..") return std::nullopt;
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string sanitize_file_name(std::string_view name) {
  const std::string text = utf8_lossy(name);
  // base is a view into text, which therefore has to stay a named local until the characters are
  // decoded.
  const auto base = path_file_name(text);
  const std::u32string chars = utf8_decode(base ? *base : UNNAMED_FILE);

  // Unsafe characters become "_", then white space runs one space.
  std::u32string cleaned;
  bool pending_space = false;
  for (char32_t cp : chars) {
    // The replacement comes before the white space test, so a control character that is also white
    // space becomes "_" and not a space.
    if (is_control_char(cp) || REPLACED_CHARS.find(cp) != std::u32string_view::npos) cp = U'_';
    if (is_unicode_whitespace(cp)) {
      // A space is only noted here and written before the next kept character, so a run gives one
      // space and runs at either end give none.
      pending_space = !cleaned.empty();
      continue;
    }
    if (pending_space) cleaned.push_back(U' ');
    pending_space = false;
    cleaned.push_back(cp);
  }

  // Leading dots go, then the white space they uncovered; trailing dots stay.
  std::u32string_view trimmed = cleaned;
  while (!trimmed.empty() && trimmed.front() == U'.') trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_unicode_whitespace(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_unicode_whitespace(trimmed.back())) trimmed.remove_suffix(1);
  if (trimmed.empty()) return std::string(UNNAMED_FILE);
  if (trimmed.size() <= MAX_FILE_NAME_CHARS) return encode(trimmed);

  // The suffix is "." and the extension; none when the only dot leads.
  std::u32string_view suffix;
  const auto dot = trimmed.rfind(U'.');
  if (dot != std::u32string_view::npos && dot != 0) suffix = trimmed.substr(dot);
  if (suffix.size() >= MAX_FILE_NAME_CHARS) return encode(suffix);
  // The stem gives way to the suffix: 200 characters ending in ".pdf" keep 176 of the stem and the
  // 4 of the suffix, 180 in all.
  std::string result = encode(trimmed.substr(0, MAX_FILE_NAME_CHARS - suffix.size()));
  result += encode(suffix);
  return result;
}

std::string file_extension_lowercase(const std::filesystem::path& path) {
  const auto name = path_file_name(path.native());
  if (!name) return {};
  const auto extension = file_name_extension(*name);
  if (!extension || !is_valid_utf8(*extension)) return {};
  std::string lowered(*extension);
  // Bytes of multi-byte characters lie above the ASCII range, so this leaves them whole.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string fit_file_name_bytes(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  const auto extension = file_name_extension(name);
  const std::size_t suffix_bytes = extension ? extension->size() + 1 : 0;
  // Without an extension, or with one that leaves no room for a stem, the name is cut as plain
  // text. This also keeps the subtraction below from wrapping around.
  if (suffix_bytes == 0 || suffix_bytes >= max_bytes) {
    return std::string(cut_at_char_boundary(name, max_bytes));
  }
  const auto stem = name.substr(0, name.size() - suffix_bytes);
  // With a limit of 10, "abcdefghij.pdf" has a 4-byte suffix, so 6 bytes of the stem stay:
  // "abcdef.pdf".
  return std::string(cut_at_char_boundary(stem, max_bytes - suffix_bytes)) +
         std::string(name.substr(name.size() - suffix_bytes));
}

}  // namespace orvane::queue
