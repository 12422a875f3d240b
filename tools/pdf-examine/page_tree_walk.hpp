// Counting the pages of a PDF's page tree without the PDF library parsing
// every page: most of a count's time went into the library's full parse of
// each page object, of which the count needs only whether it has /Kids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

class QPDF;

namespace orvane::pdf_examine {

// How deep a page tree may be for the quick walk; a deeper one is left to the
// library.
inline constexpr std::size_t QUICK_WALK_DEPTH = 256;

// The pages of the page tree that the catalog names in `pdf`, loaded from
// `file` (the bytes the library was given): the kids of every node, from the
// catalog's /Pages down, counted as the library's own walk counts them, each
// node read from the file where the library's cross-reference table places it
// (page_node_scan.hpp). A lying /Count changes nothing: only the kids count.
// None when the tree holds anything that the library's walk treats in its own
// way or that the quick walk cannot read as the library would: a file that
// does not begin with its header, a node in an object stream or not in the
// file at all, one that scan_page_node does not take, a root that names a
// /Parent or has no /Kids, a node or page met twice (a loop, a repeated page),
// a tree deeper than QUICK_WALK_DEPTH. The library must then walk the tree
// itself. Only reads: `pdf` is as it was. Throws what the library throws for a
// damaged catalog.
std::optional<std::uint64_t> quick_page_count(QPDF& pdf, std::string_view file);

}  // namespace orvane::pdf_examine
