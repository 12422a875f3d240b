#include "pdf-examine/page_tree_objects.hpp"

#include <utility>

namespace orvane::pdf_examine {

std::optional<PageNode> PdfObjects::node(ObjectId id, bool keep_kids) {
  const auto place = table_.find(id);
  if (!place) return std::nullopt;
  if (place->kind == ObjectPlace::Kind::plain) {
    return scan_page_node(file_, place->where, id, ObjectText::plain, keep_kids);
  }
  const auto stream = static_cast<std::uint32_t>(place->where);
  if (!streams_read_.contains(stream)) read_stream(stream);
  // An object of another generation is not in a stream (the table holds
  // generation 0 for those), and the table found it.
  if (id.number >= in_streams_.size()) return std::nullopt;
  InStream& read = in_streams_[id.number];
  switch (read) {
    case InStream::page:
      return PageNode{};
    case InStream::node: {
      const auto found = nodes_.find(id.number);
      if (!keep_kids) return PageNode{true, {}, found->second.has_parent};
      PageNode taken = std::move(found->second);
      nodes_.erase(found);
      read = InStream::node_taken;
      return taken;
    }
    default:
      return std::nullopt;
  }
}

std::optional<ObjectId> PdfObjects::catalog_pages(ObjectId id) {
  const auto place = table_.find(id);
  if (!place) return std::nullopt;
  if (place->kind == ObjectPlace::Kind::plain) {
    return scan_catalog_pages(file_, place->where, id, ObjectText::plain);
  }
  const auto stream = static_cast<std::uint32_t>(place->where);
  if (streams_read_.contains(stream)) return std::nullopt;
  const auto data = read_stream(stream);
  if (!data) return std::nullopt;
  const auto offset = data->offset_of(id.number);
  if (!offset) return std::nullopt;
  return scan_catalog_pages(data->data(), *offset, id, ObjectText::in_stream);
}

std::optional<ObjectStream> PdfObjects::read_stream(std::uint32_t number) {
  streams_read_.insert(number);
  auto data = read_stream_(number, table_);
  if (!data) return std::nullopt;
  if (in_streams_.size() < table_.size()) in_streams_.resize(table_.size(), InStream::unread);
  for (const auto& [object, offset] : data->objects()) {
    const auto place = table_.find(ObjectId{object, 0});
    if (!place || place->kind != ObjectPlace::Kind::in_stream || place->where != number ||
        offset >= data->data().size()) {
      continue;
    }
    auto node = scan_page_node(data->data(), offset, ObjectId{object, 0}, ObjectText::in_stream);
    if (!node) continue;
    if (!node->has_kids) {
      in_streams_[object] = InStream::page;
      continue;
    }
    in_streams_[object] = InStream::node;
    nodes_.emplace(object, std::move(*node));
  }
  return data;
}

}  // namespace orvane::pdf_examine
