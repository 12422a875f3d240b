#include "pdf-examine/pdf_stream_filters.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFStreamFilter.hh>

#include "pdf-examine/pdf_limits.hpp"

namespace orvane::pdf_examine {
namespace {

// The widest predictor row that is decoded: a wider one is refused before
// anything is allocated for it.
constexpr std::uint64_t MAX_PREDICTOR_ROW = 16ULL << 20;
// The most colour components a predictor's pixel may have (DeviceN has 32).
constexpr std::int64_t MAX_PREDICTOR_COLORS = 64;

// Passes the decoded data on, counting it against the read on this thread
// (against `bound` for this stream, where it has one of its own).
class CountingPipeline final : public Pipeline {
 public:
  explicit CountingPipeline(Pipeline* next, std::optional<std::uint64_t> bound = std::nullopt)
      : Pipeline("bounded decode", next), bound_(bound) {}
  void write(unsigned char const* data, size_t len) override {
    BoundedPdfRead::count_decoded(decoded_, len, bound_);
    getNext()->write(data, len);
  }
  void finish() override { getNext()->finish(); }

 private:
  std::uint64_t decoded_ = 0;
  std::optional<std::uint64_t> bound_;
};

// Gathers whole rows and hands each to `undo` before passing it on; a row cut
// short at the end is filled with zeros.
class RowPipeline : public Pipeline {
 public:
  RowPipeline(const char* identifier, Pipeline* next, std::size_t row_size)
      : Pipeline(identifier, next), row_(row_size) {}
  void write(unsigned char const* data, size_t len) override {
    while (len > 0) {
      const std::size_t take = std::min(len, row_.size() - filled_);
      std::memcpy(row_.data() + filled_, data, take);
      filled_ += take;
      data += take;
      len -= take;
      if (filled_ == row_.size()) emit_row();
    }
  }
  void finish() override {
    if (filled_ > 0) {
      std::memset(row_.data() + filled_, 0, row_.size() - filled_);
      emit_row();
    }
    getNext()->finish();
  }

 protected:
  // Turns the gathered row into its decoded bytes; gives where they start
  // and how many there are.
  virtual std::pair<const unsigned char*, std::size_t> undo(std::vector<unsigned char>& row) = 0;

 private:
  void emit_row() {
    const auto [bytes, size] = undo(row_);
    getNext()->write(bytes, size);
    filled_ = 0;
  }
  std::vector<unsigned char> row_;
  std::size_t filled_ = 0;
};

int paeth(int left, int up, int up_left) {
  const int p = left + up - up_left;
  const int to_left = std::abs(p - left);
  const int to_up = std::abs(p - up);
  const int to_up_left = std::abs(p - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return left;
  if (to_up <= to_up_left) return up;
  return up_left;
}

// PNG predictors (/Predictor 10 to 15): each row opens with its own filter
// type; the row above the first is zeros.
class PngPredictor final : public RowPipeline {
 public:
  PngPredictor(Pipeline* next, std::size_t row_bytes, std::size_t pixel_bytes)
      : RowPipeline("png predictor", next, row_bytes + 1),
        previous_(row_bytes, 0),
        pixel_bytes_(pixel_bytes) {}

 private:
  std::pair<const unsigned char*, std::size_t> undo(std::vector<unsigned char>& row) override {
    unsigned char* cur = row.data() + 1;
    const unsigned char* up = previous_.data();
    const std::size_t n = previous_.size();
    const std::size_t bpp = pixel_bytes_;
    switch (row[0]) {
      case 1:
        for (std::size_t i = bpp; i < n; ++i)
          cur[i] = static_cast<unsigned char>(cur[i] + cur[i - bpp]);
        break;
      case 2:
        for (std::size_t i = 0; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + up[i]);
        break;
      case 3:
        for (std::size_t i = 0; i < n; ++i) {
          const int left = i >= bpp ? cur[i - bpp] : 0;
          cur[i] = static_cast<unsigned char>(cur[i] + (left + up[i]) / 2);
        }
        break;
      case 4:
        for (std::size_t i = 0; i < n; ++i) {
          const int left = i >= bpp ? cur[i - bpp] : 0;
          const int up_left = i >= bpp ? up[i - bpp] : 0;
          cur[i] = static_cast<unsigned char>(cur[i] + paeth(left, up[i], up_left));
        }
        break;
      default:  // 0 and unknown types: the row as it is
        break;
    }
    std::memcpy(previous_.data(), cur, n);
    return {cur, n};
  }

  std::vector<unsigned char> previous_;
  std::size_t pixel_bytes_;
};

// The TIFF predictor (/Predictor 2): each sample is stored as its difference
// to the same component of the pixel on its left.
class TiffPredictor final : public RowPipeline {
 public:
  TiffPredictor(Pipeline* next, std::size_t row_bytes, std::uint64_t samples, unsigned colors,
                unsigned bits)
      : RowPipeline("tiff predictor", next, row_bytes),
        samples_(samples),
        colors_(colors),
        bits_(bits) {}

 private:
  std::pair<const unsigned char*, std::size_t> undo(std::vector<unsigned char>& row) override {
    const unsigned mask = (1U << bits_) - 1;
    for (std::uint64_t i = colors_; i < samples_; ++i) {
      put(row, i, (get(row, i) + get(row, i - colors_)) & mask);
    }
    return {row.data(), row.size()};
  }

  // Samples of `bits_` bits, most significant first (16 bits: big-endian).
  unsigned get(const std::vector<unsigned char>& row, std::uint64_t i) const {
    if (bits_ == 16) return static_cast<unsigned>(row[2 * i] << 8 | row[2 * i + 1]);
    const std::uint64_t bit = i * bits_;
    const unsigned shift = 8 - bits_ - static_cast<unsigned>(bit % 8);
    return (row[bit / 8] >> shift) & ((1U << bits_) - 1);
  }
  void put(std::vector<unsigned char>& row, std::uint64_t i, unsigned value) const {
    if (bits_ == 16) {
      row[2 * i] = static_cast<unsigned char>(value >> 8);
      row[2 * i + 1] = static_cast<unsigned char>(value);
      return;
    }
    const std::uint64_t bit = i * bits_;
    const unsigned shift = 8 - bits_ - static_cast<unsigned>(bit % 8);
    const unsigned mask = ((1U << bits_) - 1) << shift;
    row[bit / 8] = static_cast<unsigned char>((row[bit / 8] & ~mask) | (value << shift));
  }

  std::uint64_t samples_;
  unsigned colors_;
  unsigned bits_;
};

// The decode pipeline of /FlateDecode with the predictor its parameters name,
// counting what it gives.
class FlateChain {
 public:
  explicit FlateChain(const FlateParms& parms) : parms_(parms) {}

  // False for parameters that are not decoded (the library then treats the
  // stream as one it cannot filter).
  bool check() {
    if (parms_.predictor == 1) return true;
    if (parms_.predictor != 2 && (parms_.predictor < 10 || parms_.predictor > 15)) return false;
    const std::int64_t bits = parms_.bits_per_component;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
    if (parms_.colors < 1 || parms_.colors > MAX_PREDICTOR_COLORS) return false;
    if (parms_.columns < 1 || static_cast<std::uint64_t>(parms_.columns) > MAX_PREDICTOR_ROW * 8) {
      return false;
    }
    samples_ =
        static_cast<std::uint64_t>(parms_.columns) * static_cast<std::uint64_t>(parms_.colors);
    row_bytes_ = (samples_ * static_cast<std::uint64_t>(bits) + 7) / 8;
    return row_bytes_ <= MAX_PREDICTOR_ROW;
  }

  Pl_Flate* pipeline(Pipeline* next) {
    inflate_ = std::make_unique<Pl_Flate>("bounded inflate", predictor_pipeline(next),
                                          Pl_Flate::a_inflate);
    return inflate_.get();
  }

  // The predictor's stage and the counting after it, or the counting alone.
  Pipeline* predictor_pipeline(Pipeline* next, std::optional<std::uint64_t> bound = std::nullopt) {
    counting_ = std::make_unique<CountingPipeline>(next, bound);
    Pipeline* decoded = counting_.get();
    const auto colors = static_cast<unsigned>(parms_.colors);
    const auto bits = static_cast<unsigned>(parms_.bits_per_component);
    if (parms_.predictor >= 10) {
      const std::size_t pixel_bytes = (colors * bits + 7) / 8;
      predictor_stage_ = std::make_unique<PngPredictor>(
          decoded, static_cast<std::size_t>(row_bytes_), pixel_bytes);
      decoded = predictor_stage_.get();
    } else if (parms_.predictor == 2) {
      predictor_stage_ = std::make_unique<TiffPredictor>(
          decoded, static_cast<std::size_t>(row_bytes_), samples_, colors, bits);
      decoded = predictor_stage_.get();
    }
    return decoded;
  }

 private:
  FlateParms parms_;
  std::uint64_t samples_ = 0;
  std::uint64_t row_bytes_ = 0;
  std::unique_ptr<Pipeline> counting_;
  std::unique_ptr<Pipeline> predictor_stage_;
  std::unique_ptr<Pl_Flate> inflate_;
};

// /FlateDecode for the library, with the predictors its /DecodeParms may name.
class BoundedFlate final : public QPDFStreamFilter {
 public:
  bool setDecodeParms(QPDFObjectHandle parms) override {
    FlateParms read;
    if (parms.isNull()) return true;
    if (!parms.isDictionary()) return false;
    for (auto [key, value] : parms.ditems()) {
      std::int64_t* field = key == "/Predictor"          ? &read.predictor
                            : key == "/Columns"          ? &read.columns
                            : key == "/Colors"           ? &read.colors
                            : key == "/BitsPerComponent" ? &read.bits_per_component
                                                         : nullptr;
      if (field == nullptr) continue;
      if (!value.isInteger()) return false;
      *field = value.getIntValue();
    }
    chain_ = std::make_unique<FlateChain>(read);
    return chain_->check();
  }

  Pipeline* getDecodePipeline(Pipeline* next) override {
    if (chain_ == nullptr) chain_ = std::make_unique<FlateChain>(FlateParms{});
    return chain_->pipeline(next);
  }

 private:
  std::unique_ptr<FlateChain> chain_;
};

class BoundedRunLength final : public QPDFStreamFilter {
 public:
  Pipeline* getDecodePipeline(Pipeline* next) override {
    counting_ = std::make_unique<CountingPipeline>(next);
    decode_ = std::make_unique<Pl_RunLength>("bounded run-length", counting_.get(),
                                             Pl_RunLength::a_decode);
    return decode_.get();
  }
  bool isSpecializedCompression() override { return true; }

 private:
  std::unique_ptr<Pipeline> counting_;
  std::unique_ptr<Pipeline> decode_;
};

// ASCII85: groups of five characters from "!" to "u" give four bytes, "z"
// gives four zero bytes, white space is skipped, "~>" ends the data; a last
// group of n characters gives n - 1 bytes.
class Ascii85Decoder final : public Pipeline {
 public:
  explicit Ascii85Decoder(Pipeline* next) : Pipeline("bounded ascii85", next) {}
  void write(unsigned char const* data, size_t len) override {
    for (std::size_t i = 0; i < len && !ended_; ++i) take(data[i]);
  }
  void finish() override {
    if (count_ == 1) throw std::runtime_error("ascii85: a lone character at the end");
    if (count_ > 1) {
      const std::size_t bytes = count_ - 1;
      while (count_ < 5) group_[count_++] = 'u';
      emit(bytes);
    }
    count_ = 0;
    getNext()->finish();
  }

 private:
  void take(unsigned char c) {
    if (tilde_) {
      if (c != '>') throw std::runtime_error("ascii85: \"~\" not followed by \">\"");
      ended_ = true;
      return;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0') return;
    if (c == '~') {
      tilde_ = true;
      return;
    }
    if (c == 'z' && count_ == 0) {
      static constexpr unsigned char ZEROS[4] = {0, 0, 0, 0};
      getNext()->write(ZEROS, 4);
      return;
    }
    if (c < '!' || c > 'u') throw std::runtime_error("ascii85: a character out of range");
    group_[count_++] = c;
    if (count_ == 5) {
      emit(4);
      count_ = 0;
    }
  }
  void emit(std::size_t bytes) {
    std::uint64_t value = 0;
    for (unsigned char c : group_) value = value * 85 + (c - '!');
    if (value > 0xFFFFFFFFULL) throw std::runtime_error("ascii85: a group out of range");
    const unsigned char out[4] = {
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    getNext()->write(out, bytes);
  }

  unsigned char group_[5] = {};
  std::size_t count_ = 0;
  bool tilde_ = false;
  bool ended_ = false;
};

class BoundedAscii85 final : public QPDFStreamFilter {
 public:
  Pipeline* getDecodePipeline(Pipeline* next) override {
    counting_ = std::make_unique<CountingPipeline>(next);
    decode_ = std::make_unique<Ascii85Decoder>(counting_.get());
    return decode_.get();
  }

 private:
  std::unique_ptr<Pipeline> counting_;
  std::unique_ptr<Pipeline> decode_;
};

// A filter whose streams are never decoded.
class NotDecoded final : public QPDFStreamFilter {
 public:
  bool setDecodeParms(QPDFObjectHandle) override { return false; }
  Pipeline* getDecodePipeline(Pipeline*) override { return nullptr; }
};

}  // namespace

bool decode_flate(std::string_view raw, const FlateParms& parms, std::string& out,
                  std::optional<std::uint64_t> stream_bound) {
  FlateChain chain(parms);
  if (!chain.check() || raw.size() > std::numeric_limits<uInt>::max()) return false;
  // Room for what the text of PDF objects usually deflates from, so that the
  // result is not copied again and again while it grows.
  constexpr std::size_t USUAL_RATIO = 8;
  constexpr std::size_t MOST_RESERVED = 16U << 20;
  out.reserve(out.size() + std::min(raw.size() * USUAL_RATIO, MOST_RESERVED));
  // zlib's own inflate, straight into the result where no predictor comes
  // between: no piece passes through the library's pipelines on its way.
  Pl_String collect("bounded decode result", nullptr, out);
  Pipeline* predictor =
      parms.predictor == 1 ? nullptr : chain.predictor_pipeline(&collect, stream_bound);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  constexpr std::size_t PIECE = 64U << 10;
  unsigned char piece[PIECE];
  std::uint64_t decoded = 0;
  int status = Z_OK;
  try {
    while (status == Z_OK) {
      z.next_out = piece;
      z.avail_out = static_cast<uInt>(PIECE);
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) break;
      const std::size_t made = PIECE - z.avail_out;
      if (predictor != nullptr) {
        predictor->write(piece, made);
        continue;
      }
      BoundedPdfRead::count_decoded(decoded, made, stream_bound);
      out.append(reinterpret_cast<const char*>(piece), made);
    }
    if (predictor != nullptr && status == Z_STREAM_END) predictor->finish();
  } catch (const std::exception&) {
    status = Z_DATA_ERROR;
  }
  inflateEnd(&z);
  // Only a stream that ends where its data ends is read here: whatever the
  // library makes of the rest (a cut stream, bytes after its end, a broken
  // one) is left to it.
  return status == Z_STREAM_END && z.avail_in == 0;
}

namespace detail {

void use_bounded_stream_filters() {
  QPDF::registerStreamFilter("/FlateDecode", [] { return std::make_shared<BoundedFlate>(); });
  QPDF::registerStreamFilter("/RunLengthDecode",
                             [] { return std::make_shared<BoundedRunLength>(); });
  QPDF::registerStreamFilter("/ASCII85Decode", [] { return std::make_shared<BoundedAscii85>(); });
  QPDF::registerStreamFilter("/LZWDecode", [] { return std::make_shared<NotDecoded>(); });
}

}  // namespace detail
}  // namespace orvane::pdf_examine
