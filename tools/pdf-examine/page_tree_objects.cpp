#include "pdf-examine/page_tree_objects.hpp"

#include <utility>

namespace orvane::pdf_examine {

std::optional<PageNode> PdfObjects::node(ObjectId id, bool keep_kids) {
  const auto text = text_of(id);
  if (!text) return std::nullopt;
  return scan_page_node(text->text, text->offset, id, text->placement, keep_kids);
}

std::optional<ObjectId> PdfObjects::catalog_pages(ObjectId id) {
  const auto text = text_of(id);
  if (!text) return std::nullopt;
  return scan_catalog_pages(text->text, text->offset, id, text->placement);
}

std::optional<PdfObjects::Text> PdfObjects::text_of(ObjectId id) {
  const auto place = table_.find(id);
  if (!place) return std::nullopt;
  if (place->kind == ObjectPlace::Kind::plain) return Text{file_, place->where, ObjectText::plain};
  const ObjectStream* data = stream(static_cast<std::uint32_t>(place->where));
  if (data == nullptr) return std::nullopt;
  const auto offset = data->offset_of(id.number);
  if (!offset) return std::nullopt;
  return Text{data->data(), *offset, ObjectText::in_stream};
}

const ObjectStream* PdfObjects::stream(std::uint32_t number) {
  for (auto kept = streams_.begin(); kept != streams_.end(); ++kept) {
    if (kept->first != number) continue;
    streams_.splice(streams_.begin(), streams_, kept);
    return &streams_.front().second;
  }
  if (decoded_.size() < table_.size()) decoded_.resize(table_.size(), false);
  // A stream numbered past the table (the library's table keeps such
  // numbers where pages lie) cannot be marked: each decode of it counts as
  // one more, so that alternating between such streams cannot go unseen.
  const bool again = number >= decoded_.size() || decoded_[number];
  auto read = read_stream_(number, table_);
  if (!read) return nullptr;
  if (again) {
    decoded_again_ += read->data().size();
    if (decoded_again_ > DECODED_AGAIN_BYTES) return nullptr;
  } else {
    decoded_[number] = true;
  }
  streams_.emplace_front(number, std::move(*read));
  // Keep the latest and, besides it, as many as fit in the bound.
  std::size_t kept_bytes = 0;
  std::size_t kept_streams = 0;
  auto kept = std::next(streams_.begin());
  while (kept != streams_.end() && kept_streams < KEPT_STREAMS &&
         kept_bytes + kept->second.bytes() <= KEPT_STREAM_BYTES) {
    kept_bytes += kept->second.bytes();
    ++kept_streams;
    ++kept;
  }
  streams_.erase(kept, streams_.end());
  return &streams_.front().second;
}

}  // namespace orvane::pdf_examine
