// One node of a PDF's page tree (or its catalog) read straight from the
// file's bytes or from an object stream's decoded data: whether it has kids
// and which, without the PDF library's parse of the whole object. Strict:
// whatever it does not read exactly as the library would is left to the
// library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf-examine/pdf_syntax.hpp"

namespace orvane::pdf_examine {

// What the page count needs of a node's dictionary.
struct PageNode {
  // It has /Kids: a node of pages, whose kids are `kids` in order. Without
  // /Kids it is a page.
  bool has_kids = false;
  std::vector<ObjectId> kids;
  // It names a /Parent (of any value).
  bool has_parent = false;
};

// How deep arrays and dictionaries may nest inside a node that is read;
// deeper ones are left to the library.
inline constexpr int PAGE_NODE_NESTING = PdfLexer::NESTING;

// The most kids a node may list for the quick walk (8 bytes each): a flat
// tree of a million pages; a node with more is left to the library.
inline constexpr std::size_t PAGE_NODE_KIDS = 1U << 20;

// Where an object's text is: written plainly in the file ("N G obj", the
// value, "endobj"), or inside an object stream (the value alone).
enum class ObjectText { plain, in_stream };

// The object `id` as a page-tree node, its text at `offset` of `text`. None
// for anything else or anything unusual about it: another object at the
// offset, a stream, a key written with "#" escapes, /Kids, /Parent or /Type
// twice, /Kids other than an array of indirect references (or longer than
// PAGE_NODE_KIDS), a dictionary that ends before its last value, nesting
// deeper than PAGE_NODE_NESTING, a token that is not plain PDF syntax, or the
// text ending first. With `keep_kids` false the kids are checked but not kept.
std::optional<PageNode> scan_page_node(std::string_view text, std::uint64_t offset, ObjectId id,
                                       ObjectText placement = ObjectText::plain,
                                       bool keep_kids = true);

// The object `id` as the document catalog: the reference its /Pages holds.
// None for a catalog that does not read as plainly, or whose /Pages is not a
// reference.
std::optional<ObjectId> scan_catalog_pages(std::string_view text, std::uint64_t offset, ObjectId id,
                                           ObjectText placement);

}  // namespace orvane::pdf_examine
