// The PDF library's stream decoders that can multiply their input (Flate with
// its predictors, run-length, ASCII85), replaced by decoders that count what
// they give against the bounded read on their thread (pdf_limits.hpp).
// Internal to the examination library.
#pragma once

namespace orvane::pdf_examine::detail {

// Registers the counting decoders with the library, for the whole process;
// LZW, which no page tree of a current PDF needs, is not decoded at all.
// Called once, before the first bounded read.
void use_bounded_stream_filters();

}  // namespace orvane::pdf_examine::detail
