// Where each object of a PDF lies, as its cross-reference data says: written
// plainly at an offset of the file, or inside an object stream. Eight bytes an
// object number, however the table was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pdf-examine/pdf_syntax.hpp"

namespace orvane::pdf_examine {

struct ObjectPlace {
  enum class Kind { plain, in_stream };
  Kind kind = Kind::plain;
  // plain: the offset of "N G obj" in the file; in_stream: the number of the
  // object stream.
  std::uint64_t where = 0;
};

class ObjectTable {
 public:
  // The most object numbers a table holds (numbers from this one on are not
  // held, and their objects are not found): 32 MiB of table, more than
  // enough for any PDF of a million pages, each with a few objects of its own.
  static constexpr std::uint32_t CAPACITY = 4U << 20;

  enum class Entry { free, plain, in_stream };

  // Adds one entry of the cross-reference data, the newest section first, as
  // the library adds it: the first entry of a number and generation stands,
  // and a free entry hides the older entries of its number (except one of
  // its own number and generation already held). `where` is the offset
  // (plain) or the object stream's number (in_stream). A number held with two
  // generations is found with neither.
  void add(std::uint32_t number, Entry entry, std::uint32_t generation, std::uint64_t where);

  // Where object `id` lies; none when the table does not hold it.
  std::optional<ObjectPlace> find(ObjectId id) const;

  // One more than the largest object number held.
  std::size_t size() const { return slots_.size(); }

 private:
  std::vector<std::uint64_t> slots_;
};

}  // namespace orvane::pdf_examine
