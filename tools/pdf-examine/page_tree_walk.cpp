#include "pdf-examine/page_tree_walk.hpp"

#include <algorithm>
#include <vector>

#include "pdf-examine/examination_rules.hpp"

namespace orvane::pdf_examine {
namespace {

// What the walk knows of an object number.
constexpr unsigned char UNSEEN = 0;
constexpr unsigned char PAGE = 1;
constexpr unsigned char NODE = 2;

}  // namespace

std::optional<QuickCount> count_page_tree(PageTreeObjects& objects, ObjectId root) {
  if (!objects.holds(root)) return std::nullopt;
  std::vector<unsigned char> seen(objects.size(), UNSEEN);
  seen[static_cast<std::size_t>(root.number)] = NODE;
  QuickCount count;
  // Nodes whose kids are still to be counted, the next one last. Each kid is
  // read as soon as its node is: a page is counted at once, a node waits
  // here. The order is the library's own, depth first.
  std::vector<ObjectId> waiting = {root};
  std::vector<ObjectId> nodes;
  bool first = true;
  while (!waiting.empty()) {
    const ObjectId id = waiting.back();
    waiting.pop_back();
    const auto node = objects.node(id, true);
    // The library climbs from a root with /Parent (some files name their
    // first page as the root), and counts nothing under a root without
    // /Kids.
    if (!node || !node->has_kids || (first && node->has_parent)) return std::nullopt;
    first = false;
    nodes.clear();
    for (const ObjectId kid : node->kids) {
      if (!objects.holds(kid)) return std::nullopt;
      auto& known = seen[static_cast<std::size_t>(kid.number)];
      if (known == NODE) {
        count.node_twice = true;
        return count;
      }
      if (known == UNSEEN) {
        const auto read = objects.node(kid, false);
        if (!read) return std::nullopt;
        known = read->has_kids ? NODE : PAGE;
      }
      if (known == NODE) {
        nodes.push_back(kid);
      } else if (++count.pages > MAX_PDF_PAGES) {
        return count;
      }
    }
    if (waiting.size() + nodes.size() > WAITING_NODES) return std::nullopt;
    waiting.insert(waiting.end(), nodes.rbegin(), nodes.rend());
  }
  return count;
}

}  // namespace orvane::pdf_examine
