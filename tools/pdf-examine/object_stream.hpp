// The objects of an object stream, found in its decoded data as the PDF
// library finds them: by the header of number and offset pairs at its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::pdf_examine {

class ObjectStream {
 public:
  // The most objects a stream's header may name here (writers put a few
  // hundred in one); a longer header is left to the library.
  static constexpr std::int64_t MAX_OBJECTS = 1 << 20;

  // The stream of `data` whose header names `count` objects, their offsets
  // counted from `first`. None for a header the library would not read, or
  // would read in a way of its own: a token that is not an integer without
  // sign, a number past the library's own.
  static std::optional<ObjectStream> read(std::string data, std::int64_t count, std::int64_t first);

  // Where the text of object `number` starts in data(); none when the header
  // does not name it or names a place outside the data. The last pair of a
  // number stands, as in the library.
  std::optional<std::size_t> offset_of(std::uint32_t number) const;

  std::string_view data() const { return data_; }
  // The objects its header names, by number, each with its offset in data()
  // (which may lie outside it).
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& objects() const { return offsets_; }

 private:
  ObjectStream(std::string data, std::vector<std::pair<std::uint32_t, std::uint32_t>> offsets)
      : data_(std::move(data)), offsets_(std::move(offsets)) {}

  std::string data_;
  // Object numbers and offsets in data_, by number.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> offsets_;
};

}  // namespace orvane::pdf_examine
