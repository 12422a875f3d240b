// The quick count of a PDF's pages (page_tree_walk.hpp), in the two ways the
// count tries before the PDF library's own walk: from the file alone, without
// the library; and, where the library has loaded the file (its password, its
// repairs, the part before an appended tail), through the library's
// cross-reference table and its decoding of object streams.
#pragma once

#include <optional>
#include <string_view>

#include "pdf-examine/page_tree_walk.hpp"

class QPDF;

namespace orvane::pdf_examine {

// From `file` (the whole file's bytes) alone: its cross-reference data, its
// catalog and page tree read as cross_reference.hpp and page_node_scan.hpp
// read them. None when any of it is left to the library: anything unusual,
// an encrypted file.
std::optional<QuickCount> quick_page_count(std::string_view file);

// Through `pdf`, loaded from `file` (the bytes the library was given): each
// node read from the file where the library's table places it, or from the
// data of its object stream as the library decodes it. None for what the
// walk leaves to the library, for a file that does not begin with its header,
// for a catalog whose /Pages is not a reference, and as soon as the library
// warns about anything while the walk asks it for a stream. Throws what the
// library throws for a damaged catalog.
std::optional<QuickCount> quick_page_count(QPDF& pdf, std::string_view file);

}  // namespace orvane::pdf_examine
