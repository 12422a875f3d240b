#include "pdf-examine/pdf_limits.hpp"

#include <algorithm>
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

void BoundedPdfRead::count_decoded(std::uint64_t& stream_total, std::size_t bytes,
                                   std::optional<std::uint64_t> own_bound) {
  BoundedPdfRead* read = current_read;
  if (read == nullptr) return;
  const std::uint64_t stream_bound = own_bound.value_or(read->limits_.stream_bytes);
  stream_total += bytes;
  read->total_ += bytes;
  if (read->exceeded_ || stream_total > stream_bound || read->total_ > read->limits_.total_bytes) {
    if (!read->exceeded_) {
      read->exceeded_ = true;
      if (stream_total <= stream_bound) {
        read->why_ = fmt::format("数据流解码后合计超过 {} MB", read->limits_.total_bytes >> 20);
      } else if (!own_bound) {
        read->why_ = fmt::format("一个数据流解码后超过 {} MB", stream_bound >> 20);
      } else {
        read->why_ = fmt::format("一个数据流解码后超过其应有的 {} 字节", stream_bound);
      }
    }
    throw std::runtime_error(read->why_);
  }
}

PdfReadLimits page_count_limits(std::uint64_t file_bytes) {
  PdfReadLimits limits = PAGE_COUNT_LIMITS;
  limits.total_bytes = std::max(limits.total_bytes, file_bytes * PAGE_COUNT_DECODED_PER_FILE_BYTE);
  return limits;
}

}  // namespace orvane::pdf_examine
