#include "pdf-examine/library_walk.hpp"

#include <set>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace orvane::pdf_examine {
namespace {

// Whether the library's walk from `root` stays within LIBRARY_WALK_DEPTH.
bool shallow_enough(QPDFObjectHandle root) {
  struct Level {
    QPDFObjectHandle kids;
    int count = 0;
    int next = 0;
  };
  std::set<QPDFObjGen> visited;
  std::vector<Level> path;
  // False when the walk goes no further: the library refuses a node met twice.
  const auto enter = [&](QPDFObjectHandle node) {
    if (!visited.insert(node.getObjGen()).second) return false;
    QPDFObjectHandle kids = node.getKey("/Kids");
    path.push_back(Level{kids, kids.getArrayNItems(), 0});
    return true;
  };
  if (!enter(root)) return true;
  while (!path.empty()) {
    if (path.size() > LIBRARY_WALK_DEPTH) return false;
    Level& level = path.back();
    if (level.next == level.count) {
      path.pop_back();
      continue;
    }
    QPDFObjectHandle kid = level.kids.getArrayItem(level.next++);
    if (kid.hasKey("/Kids") && !enter(kid)) return true;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> library_page_count(QPDF& pdf) {
  // Where the library's walk starts: the catalog's /Pages, or the node it
  // climbs to through /Parent.
  QPDFObjectHandle pages = pdf.getRoot().getKey("/Pages");
  std::set<QPDFObjGen> climbed;
  while (pages.isDictionary() && pages.hasKey("/Parent")) {
    if (!climbed.insert(pages.getObjGen()).second) break;
    pages = pages.getKey("/Parent");
  }
  if (pages.hasKey("/Kids") && !shallow_enough(pages)) return std::nullopt;
  return pdf.getAllPages().size();
}

}  // namespace orvane::pdf_examine
