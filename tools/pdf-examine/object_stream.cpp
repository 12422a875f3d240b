#include "pdf-examine/object_stream.hpp"

#include <algorithm>

#include "pdf-examine/pdf_syntax.hpp"

namespace orvane::pdf_examine {
namespace {

// The library reads /N, /First and the header's numbers as ints.
constexpr std::int64_t MAX_INT = 0x7FFFFFFF;

}  // namespace

std::optional<ObjectStream> ObjectStream::read(std::string data, std::int64_t count,
                                               std::int64_t first) {
  if (count < 0 || count > MAX_OBJECTS || first < 0 || first > MAX_INT) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> offsets;
  PdfLexer lexer(data, 0);
  for (std::int64_t i = 0; i < count; ++i) {
    const auto number = lexer.unsigned_integer(MAX_OBJECT_NUMBER);
    const auto offset = lexer.unsigned_integer(MAX_INT);
    if (!number || !offset || *offset + first > MAX_INT) return std::nullopt;
    offsets.emplace_back(static_cast<std::uint32_t>(*number),
                         static_cast<std::uint32_t>(*offset + first));
  }
  // The library keeps the last offset of a number: sort stably, keep each
  // number's last pair.
  std::stable_sort(offsets.begin(), offsets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (kept > 0 && offsets[kept - 1].first == offsets[i].first) {
      offsets[kept - 1] = offsets[i];
    } else {
      offsets[kept++] = offsets[i];
    }
  }
  offsets.resize(kept);
  return ObjectStream(std::move(data), std::move(offsets));
}

std::optional<std::size_t> ObjectStream::offset_of(std::uint32_t number) const {
  const auto found =
      std::lower_bound(offsets_.begin(), offsets_.end(), number,
                       [](const auto& pair, std::uint32_t wanted) { return pair.first < wanted; });
  if (found == offsets_.end() || found->first != number || found->second >= data_.size()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(found->second);
}

}  // namespace orvane::pdf_examine
