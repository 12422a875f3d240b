// Decoding text in the legacy encodings that clients still send: UTF-16 and
// Windows-1252, and text parts of a form in the charset they name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// UTF-16 bytes as UTF-8; nothing for an odd number of bytes or an unpaired
// surrogate.
std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian);

// Windows-1252 bytes as UTF-8, by the WHATWG table: bytes 0x80-0x9F that the
// code page leaves unassigned stand for the code points of the same value,
// so no byte is malformed.
std::string decode_windows1252(std::string_view bytes);

// Bytes in the named charset (a WHATWG label, any letter case) as UTF-8; a
// byte-order mark decides over the label. UTF-8 for an empty or unknown
// label; malformed sequences become U+FFFD. Knows UTF-8, UTF-16LE/BE and the
// labels of Windows-1252 (latin1, iso-8859-1, us-ascii, ...).
std::string decode_text(std::string_view bytes, std::string_view charset);

}  // namespace orvane
