#include "pdf-examine/object_table.hpp"

#include <algorithm>

namespace orvane::pdf_examine {
namespace {

// A slot: what it holds (2 bits), whether a free entry hid older ones
// (1 bit), the generation (16 bits) and the offset or stream number (45 bits).
constexpr std::uint64_t NOTHING = 0;
constexpr std::uint64_t PLAIN = 1;
constexpr std::uint64_t IN_STREAM = 2;
constexpr std::uint64_t TWO_GENERATIONS = 3;
constexpr std::uint64_t HELD_MASK = 3;
constexpr std::uint64_t FREED = 1ULL << 2;
constexpr int GENERATION_SHIFT = 3;
constexpr int WHERE_SHIFT = 19;
constexpr std::uint64_t MAX_WHERE = (1ULL << (64 - WHERE_SHIFT)) - 1;

std::uint64_t held(std::uint64_t slot) { return slot & HELD_MASK; }
std::uint32_t generation_of(std::uint64_t slot) {
  return static_cast<std::uint32_t>((slot >> GENERATION_SHIFT) & 0xFFFF);
}

}  // namespace

void ObjectTable::add(std::uint32_t number, Entry entry, std::uint32_t generation,
                      std::uint64_t where) {
  if (number >= CAPACITY) return;
  if (number >= slots_.size()) {
    // Grown as a vector grows, but never past the capacity.
    if (number >= slots_.capacity()) {
      slots_.reserve(std::min<std::size_t>(
          CAPACITY, std::max<std::size_t>(number + 1, 2 * slots_.capacity())));
    }
    slots_.resize(number + 1, NOTHING);
  }
  std::uint64_t& slot = slots_[number];
  const bool holds = held(slot) == PLAIN || held(slot) == IN_STREAM;
  if (held(slot) == TWO_GENERATIONS) return;
  if (holds && generation_of(slot) == generation) return;
  if ((slot & FREED) != 0) return;
  if (entry == Entry::free) {
    slot |= FREED;
    return;
  }
  if (holds || generation > MAX_GENERATION || where > MAX_WHERE) {
    slot = (slot & FREED) | TWO_GENERATIONS;
    return;
  }
  slot = (entry == Entry::plain ? PLAIN : IN_STREAM) |
         (static_cast<std::uint64_t>(generation) << GENERATION_SHIFT) | (where << WHERE_SHIFT);
}

std::optional<ObjectPlace> ObjectTable::find(ObjectId id) const {
  if (id.number >= slots_.size()) return std::nullopt;
  const std::uint64_t slot = slots_[id.number];
  if ((held(slot) != PLAIN && held(slot) != IN_STREAM) || generation_of(slot) != id.generation) {
    return std::nullopt;
  }
  return ObjectPlace{held(slot) == PLAIN ? ObjectPlace::Kind::plain : ObjectPlace::Kind::in_stream,
                     slot >> WHERE_SHIFT};
}

}  // namespace orvane::pdf_examine
