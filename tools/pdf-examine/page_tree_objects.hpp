// The objects of a PDF for the walk of its page tree: found through a
// cross-reference table, read straight from the file where they are written
// plainly and from the decoded data of their object stream otherwise. Each
// object stream is decoded once at most, whatever order the pages come in:
// when a node or page in it is first needed, every object it holds is read
// as a node then, and only what the walk needs of them is kept (whether each
// is a page, and the kids of the nodes until the walk takes them), never the
// stream's data. Every decoding counts against the bounded read on this
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf-examine/object_stream.hpp"
#include "pdf-examine/object_table.hpp"
#include "pdf-examine/page_tree_walk.hpp"

namespace orvane::pdf_examine {

// Decodes the object stream numbered `number`, found through `table`; none
// when it cannot be read as the library reads it.
using ObjectStreamReader =
    std::function<std::optional<ObjectStream>(std::uint32_t number, const ObjectTable& table)>;

class PdfObjects final : public PageTreeObjects {
 public:
  PdfObjects(std::string_view file, ObjectTable table, ObjectStreamReader read_stream)
      : file_(file), table_(std::move(table)), read_stream_(std::move(read_stream)) {}

  // A node whose kids are kept is handed over once: the walk reads each node
  // whole once (a node met twice ends it).
  std::optional<PageNode> node(ObjectId id, bool keep_kids) override;
  bool holds(ObjectId id) const override { return table_.find(id).has_value(); }
  std::size_t size() const override { return table_.size(); }

  // The reference that the /Pages of catalog `id` holds. Read before the
  // walk: a catalog in an object stream read before is left to the library.
  std::optional<ObjectId> catalog_pages(ObjectId id);

 private:
  // What was read of an object in an object stream once its stream was.
  enum class InStream : unsigned char { unread, page, node, node_taken };

  // Decodes object stream `number` (once) and reads every object it holds
  // that the table places there; gives the decoded stream, which the caller
  // may read more of before it is dropped.
  std::optional<ObjectStream> read_stream(std::uint32_t number);

  std::string_view file_;
  ObjectTable table_;
  ObjectStreamReader read_stream_;
  // By object number, for the objects of the streams read.
  std::vector<InStream> in_streams_;
  // The nodes read in streams, with their kids, until the walk takes them.
  std::unordered_map<std::uint32_t, PageNode> nodes_;
  // The streams decoded (or tried).
  std::unordered_set<std::uint32_t> streams_read_;
};

}  // namespace orvane::pdf_examine
