// The hostile benchmark's decode_bombs phase: on a server that prints on its own, 16 parallel
// uploads of a PDF of 1 MB and 63 pages, each page alone in an object stream that decodes to
// 16 MiB (1 GiB in all, each stream just within the bound of one stream), then an ordinary PDF.
// Each count may decode only in proportion to the file's size, so each bomb is refused as
// damaged within a second and the queue moves on: the ordinary PDF reaches
// CUPS within 30 s and the server's own resident memory stays at most 256 MB, the second
// client's p99 at most 100 ms.
#pragma once

#include <string>

namespace orvane::bench {

inline constexpr int DECODE_BOMB_PAGES = 63;

// The bomb itself.
std::string decode_bomb();

}  // namespace orvane::bench
