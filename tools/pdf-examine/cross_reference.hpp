// A PDF's cross-reference data read without the PDF library, strictly as the
// library reads it: from the last "startxref" on, through every section that
// /Prev names (tables, cross-reference streams and the /XRefStm of hybrid
// files), newest first. Whatever the library would repair, warn about or read
// in a way of its own leaves the file to the library.
#pragma once

#include <optional>
#include <string_view>

#include "pdf-examine/object_table.hpp"
#include "pdf-examine/pdf_syntax.hpp"

namespace orvane::pdf_examine {

struct CrossReference {
  ObjectTable objects;
  // The catalog that the newest trailer names.
  ObjectId root;
  // A trailer names /Encrypt: the library decides whether the file opens
  // without a password, and decrypts its object streams.
  bool encrypted = false;
};

// "%PDF-" and a version the library takes ("1.7") at the very start of
// `file`: the library then counts the file's offsets from its first byte.
bool starts_with_pdf_header(std::string_view file);

// The cross-reference data of `file`, the whole file; none when anything
// about it is unusual: no "%PDF-n.n" header at its very start, no
// "startxref" with an offset among its last 1054 bytes, a section that is
// neither a table of entries in their standard 20-byte form nor a
// cross-reference stream of /FlateDecode, a section met twice, a trailer
// without /Size or whose /Root is not a reference, keys of a trailer twice.
// Cross-reference streams are decoded within the bounded read on this thread.
std::optional<CrossReference> read_cross_reference(std::string_view file);

}  // namespace orvane::pdf_examine
