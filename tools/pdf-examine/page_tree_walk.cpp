#include "pdf-examine/page_tree_walk.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "pdf-examine/page_node_scan.hpp"

namespace orvane::pdf_examine {
namespace {

// The cross-reference table's entry type of an object written uncompressed.
constexpr int UNCOMPRESSED = 1;

// A node whose kids are being walked: its kids and the next one.
struct Visit {
  std::vector<ObjectId> kids;
  std::size_t next = 0;
};

}  // namespace

std::optional<std::uint64_t> quick_page_count(QPDF& pdf, std::string_view file) {
  // The library counts the offsets of a file with bytes before its header
  // from the header on.
  if (!file.starts_with("%PDF-")) return std::nullopt;
  // The catalog's entry as it stands, not followed: only its number is needed.
  const QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  if (!root.isIndirect()) return std::nullopt;
  const std::map<QPDFObjGen, QPDFXRefEntry> xref = pdf.getXRefTable();
  const auto node_of = [&](ObjectId id) -> std::optional<PageNode> {
    const auto entry =
        xref.find(QPDFObjGen(static_cast<int>(id.number), static_cast<int>(id.generation)));
    if (entry == xref.end() || entry->second.getType() != UNCOMPRESSED) return std::nullopt;
    const qpdf_offset_t offset = entry->second.getOffset();
    if (offset < 0) return std::nullopt;
    return scan_page_node(file, static_cast<std::uint64_t>(offset), id);
  };

  const ObjectId root_id{root.getObjGen().getObj(), root.getObjGen().getGen()};
  auto top = node_of(root_id);
  // The library climbs from a root with /Parent (some files name their first
  // page as the root), and counts nothing under a root without /Kids.
  if (!top || top->has_parent || !top->has_kids) return std::nullopt;

  std::set<ObjectId> nodes = {root_id};
  std::vector<ObjectId> pages;
  std::vector<Visit> path;
  path.push_back(Visit{std::move(top->kids)});
  while (!path.empty()) {
    Visit& visit = path.back();
    if (visit.next == visit.kids.size()) {
      path.pop_back();
      continue;
    }
    const ObjectId kid = visit.kids[visit.next++];
    auto node = node_of(kid);
    if (!node) return std::nullopt;
    if (!node->has_kids) {
      pages.push_back(kid);
      continue;
    }
    // A node met again is a loop to the library, or a part of the tree that it
    // would read twice.
    if (!nodes.insert(kid).second || path.size() >= QUICK_WALK_DEPTH) return std::nullopt;
    path.push_back(Visit{std::move(node->kids)});
  }
  // The library counts a repeated page as a copy of its own; leave that to it.
  std::sort(pages.begin(), pages.end());
  if (std::adjacent_find(pages.begin(), pages.end()) != pages.end()) return std::nullopt;
  return pages.size();
}

}  // namespace orvane::pdf_examine
