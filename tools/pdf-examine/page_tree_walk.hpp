// Counting the pages of a PDF's page tree from its nodes alone, never holding
// its pages: most of a count's time and memory went into the PDF library's
// full parse of every page object (and of all that the pages' object streams
// hold), of which the count needs only whether each has /Kids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pdf-examine/page_node_scan.hpp"
#include "pdf-examine/pdf_syntax.hpp"

namespace orvane::pdf_examine {

// The objects of a PDF as the walk reads them.
class PageTreeObjects {
 public:
  virtual ~PageTreeObjects() = default;
  // Object `id` read as a page-tree node (kids kept or only checked); none
  // when it cannot be read exactly as the library reads it.
  virtual std::optional<PageNode> node(ObjectId id, bool keep_kids) = 0;
  // Whether the cross-reference data holds object `id` (that number with
  // that generation).
  virtual bool holds(ObjectId id) const = 0;
  // One more than the largest object number the data may hold.
  virtual std::size_t size() const = 0;
};

// The most nodes that may wait for their kids to be read (8 bytes each); a
// tree that needs more is left to the library.
inline constexpr std::size_t WAITING_NODES = 1U << 20;

struct QuickCount {
  // The pages of the tree. The walk stops once it has counted more than
  // MAX_PDF_PAGES: the tree then has at least this many.
  std::uint64_t pages = 0;
  // The tree holds a node twice (a loop, or a part of the tree met twice),
  // which the library refuses as damaged.
  bool node_twice = false;
};

// The pages under the page-tree root `root`, counted as the library's own walk
// counts them: every kid without /Kids is a page, one met twice counts twice
// (the library makes a copy of it), a node met twice ends the walk. The walk
// keeps no page and no path, only one byte an object number and the nodes
// still to read, in any depth of tree. A lying /Count changes nothing. None
// when the tree holds anything the walk cannot read as the library would: an
// object that node() does not take or the data does not hold, a root that
// names a /Parent (the library then climbs to it) or has no /Kids, more than
// WAITING_NODES nodes waiting.
std::optional<QuickCount> count_page_tree(PageTreeObjects& objects, ObjectId root);

}  // namespace orvane::pdf_examine
