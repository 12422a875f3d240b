/*
 * Writes a PDF strictly forwards, without seeking back. Each page puts out its image, an optional
 * alpha mask, a content stream and a page object; finishing adds the page tree, the catalogue and
 * the cross-reference table. Output passes through put or put_bytes, which advance position_, and
 * begin_object records that position as the object's offset. The table is therefore right only
 * while these two remain the sole ways to add bytes. An error from a step leaves the PDF
 * incomplete.
 */
#include "pdf_writer.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>
#include <zlib.h>

#include "placement.hpp"

namespace orvane::image_to_pdf {
namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 20;
// Fixed numbers, so that pages and trailer can refer to these objects as "2 0 R" and "1 0 R"
// before or after they are written.
constexpr int CATALOG = 1;
constexpr int PAGES = 2;

Error write_failed(int err) {
  return Error(std::string("无法写入 PDF 文件：") + std::strerror(err));
}

// A PDF real: at most four decimals, no exponent, no trailing zeros.
std::string number(double v) {
  // Catches values that would print as zero, among them small negative ones that would come out as
  // "-0".
  if (std::fabs(v) < 0.00005) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  std::string s(text);
  while (s.back() == '0') s.pop_back();
  // The loop above stops at the decimal point, so 100 goes from "100.0000" to "100." and then
  // "100", while 612.5 stays "612.5".
  if (s.back() == '.') s.pop_back();
  return s;
}

const char* color_space_name(ColorSpace c) {
  switch (c) {
    case ColorSpace::gray:
      return "/DeviceGray";
    case ColorSpace::rgb:
      return "/DeviceRGB";
    case ColorSpace::cmyk:
      return "/DeviceCMYK";
  }
  return "/DeviceRGB";
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. With a=10,
// b=20, c=12 the estimate is 18, the distances are 8, 2 and 6, and the result is 20. Ties go to a,
// then b; a reader decodes with the same order, so it must not change.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Predictor 15 announces a filter byte at the start of each row, which put_deflated writes.
// Columns counts pixels, not bytes.
std::string predictor_parms(int colors, int bits, std::uint32_t columns) {
  return "/DecodeParms <</Predictor 15 /Colors " + std::to_string(colors) + " /BitsPerComponent " +
         std::to_string(bits) + " /Columns " + std::to_string(columns) + ">>";
}

}  // namespace

// Slot 0 is the table's free entry and slots 1 and 2 belong to the catalogue and the page tree, so
// the first reserved number is 3.
PdfWriter::PdfWriter(int fd) : fd_(fd), offsets_(3, 0) { buffer_.reserve(BUFFER_BYTES); }

// Hands out a number that other objects may mention before the object itself exists. Each reserved
// number must later go through begin_object, because finish lists every slot from 1 up as in use.
int PdfWriter::reserve_object() {
  offsets_.push_back(0);
  return static_cast<int>(offsets_.size() - 1);
}

Status PdfWriter::begin_object(int number) {
  offsets_[static_cast<std::size_t>(number)] = position_;
  return put(std::to_string(number) + " 0 obj\n");
}

Status PdfWriter::put(std::string_view text) {
  // A text larger than the whole buffer is still accepted: the string grows past its reserve.
  if (buffer_.size() + text.size() > BUFFER_BYTES) ORVANE_CHECK(flush());
  buffer_.append(text);
  position_ += text.size();
  return {};
}

// Blocks of 256 KiB or more skip the buffer and go straight to the descriptor, which saves a copy.
Status PdfWriter::put_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < BUFFER_BYTES / 4) {
    return put({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }
  // Earlier buffered bytes must reach the file first, or the block would land ahead of them.
  ORVANE_CHECK(flush());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as an I/O error, so the loop cannot spin without
    // progress.
    if (n <= 0) return write_failed(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  position_ += bytes.size();
  return {};
}

Status PdfWriter::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return write_failed(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

Result<std::uint64_t> PdfWriter::put_deflated(std::span<const std::uint8_t> data,
                                              std::size_t row_bytes, std::size_t pixel_bytes) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return Error("内存不足，无法压缩图片");
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};

  std::vector<std::uint8_t> filtered(row_bytes + 1);
  std::vector<std::uint8_t> out(256 * 1024);
  std::uint64_t total = 0;
  // Whole rows only; a row size of 0 gives no rows and avoids a division by zero.
  const std::size_t rows = row_bytes == 0 ? 0 : data.size() / row_bytes;
  // One step more than there are rows: the last feeds no input and finishes the stream, so even
  // zero rows give a complete zlib stream.
  for (std::size_t y = 0; y <= rows; ++y) {
    const bool last = y == rows;
    if (!last) {
      const std::uint8_t* cur = data.data() + y * row_bytes;
      const std::uint8_t* up = y > 0 ? cur - row_bytes : nullptr;
      filtered[0] = 4;  // Paeth
      for (std::size_t i = 0; i < row_bytes; ++i) {
        // Neighbours outside the picture count as 0, so the first row is predicted from the left
        // pixel alone.
        const int a = i >= pixel_bytes ? cur[i - pixel_bytes] : 0;
        const int b = up != nullptr ? up[i] : 0;
        const int c = up != nullptr && i >= pixel_bytes ? up[i - pixel_bytes] : 0;
        // The difference wraps modulo 256: 5 predicted as 10 is stored as 251, and the reader's
        // addition wraps back to 5.
        filtered[i + 1] = static_cast<std::uint8_t>(cur[i] - paeth(a, b, c));
      }
      z.next_in = filtered.data();
      z.avail_in = static_cast<uInt>(filtered.size());
    } else {
      z.next_in = nullptr;
      z.avail_in = 0;
    }
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR is let through: it can occur when the previous call filled the output exactly
      // and nothing was left to do.
      if (rc == Z_STREAM_ERROR) return Error("无法压缩图片数据");
      const std::size_t produced = out.size() - z.avail_out;
      // A full output buffer may mean more is pending, so the loop repeats; on the final step it
      // runs until zlib reports the end.
      ORVANE_CHECK(put_bytes({out.data(), produced}));
      total += produced;
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  return total;
}

Status PdfWriter::write_image(const Picture& p, int number, int smask) {
  const int colors = component_count(p.color);
  std::string dict = "<</Type /XObject /Subtype /Image /Width " + std::to_string(p.width) +
                     " /Height " + std::to_string(p.height) + " /ColorSpace " +
                     color_space_name(p.color);
  if (smask != 0) dict += " /SMask " + std::to_string(smask) + " 0 R";
  dict += " /BitsPerComponent ";
  ORVANE_CHECK(begin_object(number));
  // A JPEG's bytes are copied unchanged, so its length is known up front and goes directly into
  // the dictionary.
  if (p.is_jpeg()) {
    dict += "8 /Filter /DCTDecode";
    if (p.jpeg_inverted_cmyk) dict += " /Decode [1 0 1 0 1 0 1 0]";
    if (p.jpeg_rgb_untransformed) dict += " /DecodeParms <</ColorTransform 0>>";
    dict += " /Length " + std::to_string(p.jpeg.size()) + ">>\nstream\n";
    ORVANE_CHECK(put(dict));
    ORVANE_CHECK(put_bytes(p.jpeg));
    return put("\nendstream\nendobj\n");
  }
  // The compressed size is known only after the stream has been written, so /Length points to a
  // separate object that follows it.
  const int length = reserve_object();
  dict += std::to_string(p.bits) + " /Filter /FlateDecode " +
          predictor_parms(colors, p.bits, p.width) + " /Length " + std::to_string(length) +
          " 0 R>>\nstream\n";
  ORVANE_CHECK(put(dict));
  // Bytes per pixel, for example 3 * 16 / 8 = 6 for 16-bit RGB, so a row 1000 pixels wide has 6000
  // bytes.
  const std::size_t pixel_bytes = static_cast<std::size_t>(colors * p.bits / 8);
  ORVANE_TRY(const std::uint64_t size, put_deflated(p.samples, pixel_bytes * p.width, pixel_bytes));
  ORVANE_CHECK(put("\nendstream\nendobj\n"));
  ORVANE_CHECK(begin_object(length));
  return put(std::to_string(size) + "\nendobj\n");
}

Status PdfWriter::write_alpha(const Picture& p, int number) {
  const int length = reserve_object();
  ORVANE_CHECK(begin_object(number));
  ORVANE_CHECK(put("<</Type /XObject /Subtype /Image /Width " + std::to_string(p.width) +
                   " /Height " + std::to_string(p.height) +
                   " /ColorSpace /DeviceGray /BitsPerComponent " + std::to_string(p.bits) +
                   " /Filter /FlateDecode " + predictor_parms(1, p.bits, p.width) + " /Length " +
                   std::to_string(length) + " 0 R>>\nstream\n"));
  const std::size_t pixel_bytes = static_cast<std::size_t>(p.bits / 8);
  ORVANE_TRY(const std::uint64_t size, put_deflated(p.alpha, pixel_bytes * p.width, pixel_bytes));
  ORVANE_CHECK(put("\nendstream\nendobj\n"));
  ORVANE_CHECK(begin_object(length));
  return put(std::to_string(size) + "\nendobj\n");
}

Status PdfWriter::add_page(const Picture& p) {
  if (!started_) {
    // 16-bit samples need PDF 1.5; the second line marks the file as binary.
    ORVANE_CHECK(
        put(p.bits == 16 ? "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n" : "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
    started_ = true;
  }
  const int image = reserve_object();
  // Reserved before the image is written, since the image dictionary names the mask. A first page
  // with alpha uses 3 for the image, 4 for the mask, 5 and 6 for their lengths, 7 for the contents
  // and 8 for the page.
  const int smask = p.alpha.empty() || p.is_jpeg() ? 0 : reserve_object();
  ORVANE_CHECK(write_image(p, image, smask));
  if (smask != 0) ORVANE_CHECK(write_alpha(p, smask));

  const Placement place_on = place(p);
  std::string content = "q ";
  // PDF draws an image into the unit square; the six numbers before "cm" map that square onto the
  // page.
  for (double v : place_on.matrix) content += number(v) + " ";
  content += "cm /Im0 Do Q\n";
  const int contents = reserve_object();
  ORVANE_CHECK(begin_object(contents));
  ORVANE_CHECK(put("<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content +
                   "endstream\nendobj\n"));

  const int page = reserve_object();
  ORVANE_CHECK(begin_object(page));
  ORVANE_CHECK(put("<</Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(place_on.page_width) +
                   " " + number(place_on.page_height) + "] /Resources <</XObject <</Im0 " +
                   std::to_string(image) + " 0 R>>>> /Contents " + std::to_string(contents) +
                   " 0 R>>\nendobj\n"));
  pages_.push_back(page);
  return {};
}

Status PdfWriter::finish() {
  if (pages_.empty()) return Error("图片里没有可以转换的画面");
  std::string kids;
  for (int page : pages_) {
    if (!kids.empty()) kids.push_back(' ');
    kids.append(std::to_string(page)).append(" 0 R");
  }
  ORVANE_CHECK(begin_object(PAGES));
  ORVANE_CHECK(put("<</Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) +
                   ">>\nendobj\n"));
  ORVANE_CHECK(begin_object(CATALOG));
  ORVANE_CHECK(put("<</Type /Catalog /Pages 2 0 R>>\nendobj\n"));

  // Taken before the table is queued, because startxref must give the offset where the table
  // begins.
  const std::uint64_t xref = position_;
  std::string table = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
  char entry[32];
  for (std::size_t i = 1; i < offsets_.size(); ++i) {
    // Each entry must be exactly 20 bytes, counting the space before the newline, since readers
    // find entries by multiplication.
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                  static_cast<unsigned long long>(offsets_[i]));
    table += entry;
  }
  table += "trailer\n<</Size " + std::to_string(offsets_.size()) + " /Root 1 0 R>>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
  ORVANE_CHECK(put(table));
  // Nothing else empties the buffer at the end, so without this call the tail of the file would be
  // lost.
  return flush();
}

}  // namespace orvane::image_to_pdf
