// Client file names: from the bytes of a form part to text, and the repair of
// names whose UTF-8 or UTF-16 bytes were read as one character per byte.
#pragma once

#include <string>
#include <string_view>

namespace orvane::uploads {

// The file name as text: valid UTF-8 as it is; any other bytes one
// character per byte (U+0000-U+00FF), which repair_file_name can undo.
std::string client_file_name_text(std::string_view raw);

// Undoes mojibake: "unnamed-file" for an empty name; a name holding a
// character above U+00FF unchanged; else the characters taken as bytes are
// decoded as UTF-8, then (by a leading byte-order mark) as UTF-8, UTF-16LE or
// UTF-16BE, or as Windows-1252, and the first clean decoding that holds a
// character above U+00FF is the result; the name unchanged otherwise. Never
// fails; the result is not sanitised.
std::string repair_file_name(std::string_view name);

}  // namespace orvane::uploads
