// One node of a PDF's page tree read straight from the file's bytes: whether
// it has kids and which, without the PDF library's parse of the whole object.
// Strict: whatever it does not read exactly as the library would is left to
// the library.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::pdf_examine {

// An indirect object's number and generation.
struct ObjectId {
  std::int64_t number = 0;
  std::int64_t generation = 0;

  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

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
inline constexpr int PAGE_NODE_NESTING = 32;

// The object `id` written uncompressed at `offset` of `file` as a page-tree
// node: "N G obj" exactly at the offset, a dictionary, "endobj". None for
// anything else or anything unusual about it: another object at the offset, a
// stream, a key written with "#" escapes, /Kids, /Parent or /Type twice,
// /Kids other than an array of indirect references, a dictionary that ends
// before its last value, nesting deeper than PAGE_NODE_NESTING, a token that
// is not plain PDF syntax, or the file ending first.
std::optional<PageNode> scan_page_node(std::string_view file, std::uint64_t offset, ObjectId id);

}  // namespace orvane::pdf_examine
