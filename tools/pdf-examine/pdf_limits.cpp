#include "pdf-examine/pdf_limits.hpp"

#include <cassert>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "pdf-examine/pdf_stream_filters.hpp"

namespace orvane::pdf_examine {
namespace {

// The read on this thread; qpdf decodes on the thread that calls it.
thread_local BoundedPdfRead* current_read = nullptr;

}  // namespace

BoundedPdfRead::BoundedPdfRead(PdfReadLimits limits) : limits_(limits) {
  static std::once_flag installed;
  std::call_once(installed, [] { detail::use_bounded_stream_filters(); });
  assert(current_read == nullptr);
  current_read = this;
}

BoundedPdfRead::~BoundedPdfRead() { current_read = nullptr; }

bool BoundedPdfRead::exceeded() const { return exceeded_; }

std::string BoundedPdfRead::why() const { return why_; }

bool BoundedPdfRead::fits_one_stream(std::uint64_t bytes) {
  return current_read == nullptr || bytes <= current_read->limits_.stream_bytes;
}

void BoundedPdfRead::count_decoded(std::uint64_t& stream_total, std::size_t bytes) {
  BoundedPdfRead* read = current_read;
  if (read == nullptr) return;
  stream_total += bytes;
  read->total_ += bytes;
  if (read->exceeded_ || stream_total > read->limits_.stream_bytes ||
      read->total_ > read->limits_.total_bytes) {
    if (!read->exceeded_) {
      read->exceeded_ = true;
      read->why_ = stream_total > read->limits_.stream_bytes
                       ? fmt::format("一个数据流解码后超过 {} MB", read->limits_.stream_bytes >> 20)
                       : fmt::format("数据流解码后合计超过 {} MB", read->limits_.total_bytes >> 20);
    }
    throw std::runtime_error(read->why_);
  }
}

}  // namespace orvane::pdf_examine
