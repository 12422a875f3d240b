// The counting stream decoders of the bounded PDF reads: each gives back
// what was encoded, and decoding stops at the read's limits.
#include "pdf-examine/pdf_limits.hpp"

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf-examine/pdf_stream_filters.hpp"

namespace orvane::pdf_examine {
namespace {

std::string deflated(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9),
      Z_OK);
  out.resize(size);
  return out;
}

// Bytes that no predictor turns into runs: a small linear congruential sequence.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return out;
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// PNG predictor rows, the filter type of row y being y % 5.
std::string png_predicted(const std::string& raw, std::size_t row_bytes, std::size_t bpp) {
  std::string out;
  for (std::size_t y = 0; y * row_bytes < raw.size(); ++y) {
    const auto* cur = reinterpret_cast<const unsigned char*>(raw.data()) + y * row_bytes;
    const unsigned char* up = y > 0 ? cur - row_bytes : nullptr;
    const int type = static_cast<int>(y % 5);
    out += static_cast<char>(type);
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0;
      const int b = up != nullptr ? up[i] : 0;
      const int c = up != nullptr && i >= bpp ? up[i - bpp] : 0;
      const int predicted = type == 1   ? a
                            : type == 2 ? b
                            : type == 3 ? (a + b) / 2
                            : type == 4 ? paeth(a, b, c)
                                        : 0;
      out += static_cast<char>(cur[i] - predicted);
    }
  }
  return out;
}

// TIFF predictor rows of 8-bit samples with `colors` components.
std::string tiff_predicted(const std::string& raw, std::size_t row_bytes, std::size_t colors) {
  std::string out = raw;
  for (std::size_t row = 0; row < raw.size(); row += row_bytes) {
    for (std::size_t i = row_bytes; i-- > colors;) {
      out[row + i] = static_cast<char>(raw[row + i] - raw[row + i - colors]);
    }
  }
  return out;
}

// Run-length: literal runs of up to 128 bytes, repeats of 2 to 128, end 128.
std::string run_length(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t same = 1;
    while (i + same < raw.size() && same < 128 && raw[i + same] == raw[i]) ++same;
    if (same >= 2) {
      out += static_cast<char>(257 - same);
      out += raw[i];
      i += same;
      continue;
    }
    const std::size_t n = std::min<std::size_t>(128, raw.size() - i);
    out += static_cast<char>(n - 1);
    out += raw.substr(i, n);
    i += n;
  }
  return out + static_cast<char>(128);
}

std::string ascii85(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, raw.size() - i);
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      value = value << 8 | (k < n ? static_cast<unsigned char>(raw[i + k]) : 0);
    }
    if (value == 0 && n == 4) {
      out += 'z';
      continue;
    }
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = static_cast<char>('!' + value % 85);
      value /= 85;
    }
    out.append(group, n + 1);
    if (i % 64 == 0) out += '\n';
  }
  return out + "~>";
}

struct DecodeCase {
  const char* name;
  std::string raw;
  std::string encoded;
  const char* filter;
  const char* parms;
};

std::string decode(const DecodeCase& c) {
  QPDF pdf;
  pdf.emptyPDF();
  pdf.setSuppressWarnings(true);
  auto stream = QPDFObjectHandle::newStream(&pdf);
  stream.replaceStreamData(c.encoded, QPDFObjectHandle::parse(c.filter),
                           QPDFObjectHandle::parse(c.parms));
  auto data = stream.getStreamData(qpdf_dl_specialized);
  return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

TEST(BoundedPdfRead, DecodersGiveBackWhatWasEncodedAndStopAtTheLimit) {
  const std::string raw = noise(24 * 50 + 7, 7);  // a last row cut short
  std::string with_zeros = noise(3000, 11);
  with_zeros.replace(1000, 1200, std::string(1200, '\0'));
  const std::string rows = noise(24 * 50, 3);
  const std::vector<DecodeCase> cases = {
      {"flate", raw, deflated(raw), "/FlateDecode", "null"},
      {"flate with PNG predictors of every type", rows, deflated(png_predicted(rows, 24, 3)),
       "/FlateDecode", "<< /Predictor 15 /Columns 8 /Colors 3 >>"},
      {"flate with the TIFF predictor", rows, deflated(tiff_predicted(rows, 24, 3)), "/FlateDecode",
       "<< /Predictor 2 /Columns 8 /Colors 3 >>"},
      {"run-length", with_zeros, run_length(with_zeros), "/RunLengthDecode", "null"},
      {"ascii85", with_zeros, ascii85(with_zeros), "/ASCII85Decode", "null"},
      {"ascii85 of flate", raw, ascii85(deflated(raw)), "[/ASCII85Decode /FlateDecode]", "null"},
  };
  const BoundedPdfRead bound(PAGE_COUNT_LIMITS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c), c.raw);
  }
  // The same decoder for the streams that the page count reads itself.
  for (const auto& [c, parms] :
       {std::pair{cases[0], FlateParms{}}, std::pair{cases[1], FlateParms{15, 8, 3, 8}},
        std::pair{cases[2], FlateParms{2, 8, 3, 8}}}) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_TRUE(decode_flate(c.encoded, parms, out));
    EXPECT_EQ(out, c.raw);
  }
  std::string cut;
  EXPECT_FALSE(decode_flate(cases[0].encoded.substr(0, cases[0].encoded.size() / 2), {}, cut));
  EXPECT_FALSE(bound.exceeded());

  // A stream past the limit stops there; so does every stream after it.
  const std::string zeros(20 << 20, '\0');
  EXPECT_ANY_THROW(
      decode({"flate past the limit", zeros, deflated(zeros), "/FlateDecode", "null"}));
  EXPECT_TRUE(bound.exceeded());
  EXPECT_EQ(bound.why(), "一个数据流解码后超过 16 MB");
  EXPECT_ANY_THROW(decode(cases[0]));
}

TEST(BoundedPdfRead, ReadsCountEveryStreamTogetherAndLzwIsNotDecoded) {
  const std::string zeros(12 << 20, '\0');
  const DecodeCase twelve{"12 MiB", zeros, deflated(zeros), "/FlateDecode", "null"};
  {
    const BoundedPdfRead bound(PdfReadLimits{16ULL << 20, 32ULL << 20});
    EXPECT_EQ(decode(twelve).size(), zeros.size());
    EXPECT_EQ(decode(twelve).size(), zeros.size());
    EXPECT_ANY_THROW(decode(twelve));  // 36 MiB in all
    EXPECT_EQ(bound.why(), "数据流解码后合计超过 32 MB");
  }
  // Outside a bounded read nothing is counted.
  EXPECT_EQ(decode(twelve).size(), zeros.size());
  EXPECT_EQ(decode(twelve).size(), zeros.size());
  EXPECT_EQ(decode(twelve).size(), zeros.size());

  const BoundedPdfRead bound(PAGE_COUNT_LIMITS);
  EXPECT_ANY_THROW(
      decode({"lzw", "", "\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", "/LZWDecode", "null"}));
  EXPECT_FALSE(bound.exceeded());
}

}  // namespace
}  // namespace orvane::pdf_examine
