// The PDF library's stream decoders that can multiply their input (Flate with
// its predictors, run-length, ASCII85), replaced by decoders that count what
// they give against the bounded read on their thread (pdf_limits.hpp); and a
// Flate decoder with the same predictors for streams read without the library.
// Internal to the examination library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::pdf_examine {

// The /DecodeParms of a /FlateDecode stream that its decoder reads.
struct FlateParms {
  std::int64_t predictor = 1;
  std::int64_t columns = 1;
  std::int64_t colors = 1;
  std::int64_t bits_per_component = 8;
};

// Appends the data of a /FlateDecode stream to `out`, decoded by zlib (which
// the library's decoder uses too) with the library's predictors, counted
// against the bounded read on this thread (one stream of it at most
// `stream_bound`, where given, instead of the read's own bound). False for
// parameters the library would not decode, and for data that does not end
// exactly where the stream ends (the library would then read what came out
// before, or warn, or read a part that the caller cannot trust).
bool decode_flate(std::string_view raw, const FlateParms& parms, std::string& out,
                  std::optional<std::uint64_t> stream_bound = std::nullopt);

namespace detail {

// Registers the counting decoders with the library, for the whole process;
// LZW, which no page tree of a current PDF needs, is not decoded at all.
// Called once, before the first bounded read.
void use_bounded_stream_filters();

}  // namespace detail
}  // namespace orvane::pdf_examine
