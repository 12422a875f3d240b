// The PDF library's own walk of a page tree, for what the quick walk leaves to
// it: behind a check of the tree's depth, since the library walks it
// recursively and a deep enough tree would overflow the program's stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

class QPDF;

namespace orvane::pdf_examine {

// How many nodes deep the library may walk a page tree. Each level costs the
// library's recursive walk some 400 bytes of stack (it crashed at about
// 21,000 levels under the usual 8 MiB): a thousand levels take well under a
// tenth of that, and no tree that a program writes comes near it (a tree of a
// million pages with ten kids a node is six deep).
inline constexpr std::size_t LIBRARY_WALK_DEPTH = 1000;

// The pages that the library's walk finds in `pdf`'s page tree; none, before
// that walk starts, when it would go deeper than LIBRARY_WALK_DEPTH. The check
// walks the tree in the library's own order with the library's objects (it
// holds what the library's walk would hold) but without recursion, and stops
// where the library would stop for a node met twice. Throws what the library
// throws.
std::optional<std::uint64_t> library_page_count(QPDF& pdf);

}  // namespace orvane::pdf_examine
