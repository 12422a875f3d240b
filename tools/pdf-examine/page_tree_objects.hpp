// The objects of a PDF for the walk of its page tree: found through a
// cross-reference table, read straight from the file where they are written
// plainly and from the decoded data of their object stream otherwise. Object
// streams are decoded only where a node or page lies, each dropped again once
// the few last ones exceed a bound (so memory stays bounded); every decoding
// counts against the bounded read on this thread (so time does too), and a
// tree whose pages make the same streams be decoded again and again is left
// to the library, which keeps what it decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string_view>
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
  // How many of the last object streams are kept besides the one in use,
  // and how many bytes they may hold together: nodes often share a few
  // streams that their pages come between.
  static constexpr std::size_t KEPT_STREAMS = 8;
  static constexpr std::size_t KEPT_STREAM_BYTES = 8U << 20;
  // How many bytes of streams decoded a second time the walk takes before it
  // leaves the tree to the library: an ordinary file decodes hardly any
  // stream twice.
  static constexpr std::uint64_t DECODED_AGAIN_BYTES = 64U << 20;

  PdfObjects(std::string_view file, ObjectTable table, ObjectStreamReader read_stream)
      : file_(file), table_(std::move(table)), read_stream_(std::move(read_stream)) {}

  std::optional<PageNode> node(ObjectId id, bool keep_kids) override;
  bool holds(ObjectId id) const override { return table_.find(id).has_value(); }
  std::size_t size() const override { return table_.size(); }

  // The reference that the /Pages of catalog `id` holds.
  std::optional<ObjectId> catalog_pages(ObjectId id);

 private:
  // Where the text of object `id` is: the file or a decoded stream, and the
  // offset in it.
  struct Text {
    std::string_view text;
    std::uint64_t offset = 0;
    ObjectText placement = ObjectText::plain;
  };
  std::optional<Text> text_of(ObjectId id);
  const ObjectStream* stream(std::uint32_t number);

  std::string_view file_;
  ObjectTable table_;
  ObjectStreamReader read_stream_;
  // The last decoded streams, the latest first.
  std::list<std::pair<std::uint32_t, ObjectStream>> streams_;
  // The streams decoded so far, by number, and the bytes decoded again.
  std::vector<bool> decoded_;
  std::uint64_t decoded_again_ = 0;
};

}  // namespace orvane::pdf_examine
