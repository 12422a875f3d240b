// Bounds on one PDF read (a page count, the blank-page check): how much it
// may decode. A small PDF can hold streams that decode to gigabytes; the PDF
// library would decode them whole into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::pdf_examine {

struct PdfReadLimits {
  // The most that one stream may decode to.
  std::uint64_t stream_bytes = 0;
  // The most that all the streams one read decodes may decode to together.
  std::uint64_t total_bytes = 0;
};

// A page count decodes only cross-reference streams and the object streams
// that hold page-tree nodes or pages, each once, one at a time: the
// per-stream bound bounds its memory, the total its time (zlib inflates the
// worst data at some 60 MB a second). The total follows the file's size, so
// that a small file cannot buy a large decode: what honest producers write
// decodes to at most some 12 times its size (qpdf's object streams of page
// dictionaries and annotations), a deflated run of one byte to a thousand
// times. Small files get the floor, which no small honest file comes near.
inline constexpr std::uint64_t PAGE_COUNT_DECODED_PER_FILE_BYTE = 32;
inline constexpr PdfReadLimits PAGE_COUNT_LIMITS{16ULL << 20, 32ULL << 20};

// The limits of a page count of a file of `file_bytes` bytes: the total is
// PAGE_COUNT_DECODED_PER_FILE_BYTE times its size, at least the floor of
// PAGE_COUNT_LIMITS.
PdfReadLimits page_count_limits(std::uint64_t file_bytes);

// The blank-page check decodes the content of each page as well.
inline constexpr PdfReadLimits BLANK_PAGE_LIMITS{16ULL << 20, 256ULL << 20};

// Holds the limits of one read on the thread that reads: every stream that
// the PDF library decodes on this thread while the object lives counts
// against them, and decoding stops with an error once one is passed (the
// library then sees a damaged stream). One at a time on a thread.
class BoundedPdfRead {
 public:
  explicit BoundedPdfRead(PdfReadLimits limits);
  ~BoundedPdfRead();
  BoundedPdfRead(const BoundedPdfRead&) = delete;
  BoundedPdfRead& operator=(const BoundedPdfRead&) = delete;

  // True once a limit was passed: what the library made of the file is not
  // the PDF, which must count as damaged.
  bool exceeded() const;
  // The reason in words, for an error's cause.
  std::string why() const;

  // For the decoders: counts `bytes` more of one stream (whose running total
  // is `stream_total`) against the read on this thread, and throws
  // std::runtime_error once a limit is passed: the read's bound for one
  // stream, or `stream_bound` for a stream whose size its dictionary gives (a
  // cross-reference stream). Without a read on this thread nothing is
  // counted.
  static void count_decoded(std::uint64_t& stream_total, std::size_t bytes,
                            std::optional<std::uint64_t> stream_bound = std::nullopt);

  // Whether one stream of `bytes` stays within the read on this thread (true
  // without a read).
  static bool fits_one_stream(std::uint64_t bytes);

 private:
  PdfReadLimits limits_;
  std::uint64_t total_ = 0;
  bool exceeded_ = false;
  std::string why_;
};

}  // namespace orvane::pdf_examine
