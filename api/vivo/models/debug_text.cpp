/*
 * Quotes text for diagnostics by walking its code points and escaping those that would be
 * invisible, ambiguous or able to disturb the surrounding line. Text is appended to the caller's
 * string, so a quoted piece can be built into a longer message without a temporary.
 */
#include "vivo/models/debug_text.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace orvane::vivo::detail {
namespace {

// Characters that diagnostics show escaped: controls, format characters,
// line and paragraph separators, and private-use characters.
bool is_unprintable(char32_t cp) {
  if (is_control_char(cp)) return true;
  if (cp == 0x00AD || cp == 0x061C || cp == 0x06DD || cp == 0x070F || cp == 0x180E) return true;
  if (cp >= 0x0600 && cp <= 0x0605) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x206F) return true;
  if (cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) return true;
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;
  if (cp >= 0xE0000 && cp <= 0xE007F) return true;
  return cp >= 0xF0000;
}

}  // namespace

void append_debug_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char32_t cp : utf8_decode(utf8_lossy(text))) {
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_unprintable(cp)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          utf8_append(out, cp);
        }
    }
  }
  out.push_back('"');
}

std::string debug_string(std::string_view text) {
  std::string out;
  append_debug_string(out, text);
  return out;
}

}  // namespace orvane::vivo::detail
