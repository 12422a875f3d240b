// TIFF: every picture of the file (thumbnails and masks skipped) becomes one
// page. libtiff's RGBA interface decodes any photometric and compression to
// 8-bit samples; the pixels stay in stored order and the Orientation tag is
// applied on the page.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <tiffio.h>

#include "readers.hpp"

namespace orvane::image_to_pdf {
namespace {

// The handle that libtiff passes back to the I/O callbacks and to on_error, so the read position
// and the first error belong to one read_tiff call, with no globals.
struct MemoryFile {
  std::span<const std::uint8_t> data;
  std::uint64_t pos = 0;
  std::string error;  // the first error libtiff reported
};

// Copies what is left when fewer than `size` bytes remain. The test for a position at or past the
// end must come first: on_seek may leave `pos` beyond the data, and the unsigned subtraction would
// then wrap.
tmsize_t on_read(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0 || f->pos >= f->data.size()) return 0;
  const std::uint64_t n =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->data.size() - f->pos);
  std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }

// An offset whose sum with the base would pass UINT64_MAX gives -1 and leaves the position alone.
// Seeking past the end succeeds; on_read then returns 0 bytes.
toff_t on_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  if (whence == SEEK_END) base = f->data.size();
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  f->pos = base + off;
  return f->pos;
}

int on_close(thandle_t) { return 0; }

toff_t on_size(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }

// 0 says that no mapping is available, so the data is fetched through on_read and on_seek.
int on_map(thandle_t, void**, toff_t*) { return 0; }

void on_unmap(thandle_t, void*, toff_t) {}

// Keeps the first message alone, cut to 511 characters; read_tiff later tests only whether there
// is one. A non-zero return keeps libtiff from calling its global handler as well, which would
// print to standard error.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* f = static_cast<MemoryFile*>(user);
  if (f->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    f->error = module != nullptr ? std::string(module) + ": " + text : text;
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Dots per inch from a resolution tag, or 72 when the tag is missing or the unit is "none". Values
// per centimetre are scaled: 100 per cm becomes 254 dpi.
double resolution(TIFF* tif, ttag_t tag, std::uint16_t unit) {
  float value = 0;
  if (unit == RESUNIT_NONE || TIFFGetField(tif, tag, &value) != 1) return 72.0;
  return sane_dpi(unit == RESUNIT_CENTIMETER ? value * 2.54 : value);
}

Status read_directory(TIFF* tif, Picture& p) {
  std::uint32_t width = 0, height = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
    return damaged_picture("TIFF", "图片没有尺寸");
  }
  // Must precede the allocations below. In the conversion a picture with alpha holds 4 raster
  // bytes, 3 colour bytes and 1 alpha byte per pixel at once, 8 in all.
  ORVANE_CHECK(check_picture_size(width, height, 8));
  char emsg[1024] = {};
  // The library's own words (English) say only that it cannot be decoded.
  if (TIFFRGBAImageOK(tif, emsg) != 1) return damaged_picture("TIFF", "");
  TIFFRGBAImage img{};
  if (TIFFRGBAImageBegin(&img, tif, 1, emsg) != 1) return damaged_picture("TIFF", "");
  // By default libtiff would flip the rows to a bottom-left origin; the orientation handed on in
  // `p` would then turn an already turned picture.
  img.req_orientation = img.orientation;  // keep the stored order
  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  const int got = TIFFRGBAImageGet(&img, raster.data(), width, height);
  // These are copied out before TIFFRGBAImageEnd releases the image state; `got` is tested only
  // after it, so a failed decode releases that state too.
  const int orientation = img.orientation;
  const bool has_alpha = img.alpha != 0;
  const bool grey =
      (img.photometric == PHOTOMETRIC_MINISBLACK || img.photometric == PHOTOMETRIC_MINISWHITE) &&
      img.samplesperpixel == 1;
  TIFFRGBAImageEnd(&img);
  if (got != 1) return damaged_picture("TIFF", "");

  p.width = width;
  p.height = height;
  p.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  p.dpi_x = resolution(tif, TIFFTAG_XRESOLUTION, unit);
  p.dpi_y = resolution(tif, TIFFTAG_YRESOLUTION, unit);

  const std::size_t count = raster.size();
  // The raster has equal red, green and blue for a grey picture, so one of them is the sample.
  if (grey && !has_alpha) {
    p.color = ColorSpace::gray;
    p.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) p.samples[i] = TIFFGetR(raster[i]);
    return {};
  }
  p.color = ColorSpace::rgb;
  p.samples.resize(count * 3);
  if (has_alpha) p.alpha.resize(count);
  bool opaque = true;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t px = raster[i];
    unsigned r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px);
    if (has_alpha) {
      // The RGBA interface gives premultiplied colour: undo it for the soft mask.
      const unsigned a = TIFFGetA(px);
      p.alpha[i] = static_cast<std::uint8_t>(a);
      opaque = opaque && a == 0xFF;
      // Rounded division by alpha: colour 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha
      // 0 has no colour to recover and would divide by zero; the cap at 255 catches colour greater
      // than its alpha.
      if (a != 0 && a != 0xFF) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
    }
    p.samples[i * 3] = static_cast<std::uint8_t>(r);
    p.samples[i * 3 + 1] = static_cast<std::uint8_t>(g);
    p.samples[i * 3 + 2] = static_cast<std::uint8_t>(b);
  }
  if (has_alpha && opaque) p.alpha = {};
  return {};
}

}  // namespace

// Pages go to the sink as they are decoded, so an error can be returned after earlier pages were
// delivered. `file` is declared before `tif` because the open TIFF refers to it until it is
// closed.
Status read_tiff(std::span<const std::uint8_t> data, const PictureSink& sink) {
  MemoryFile file;
  file.data = data;
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return Error("内存不足，无法读取 TIFF 图片");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MAX_DECODED_BYTES));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &file);
  // Opening also reads the first directory, hence the do-while: the body runs before the first
  // TIFFReadDirectory. The "m" in the mode turns memory mapping off.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("picture", "rm", &file, on_read, on_write,
                                                          on_seek, on_close, on_size, on_map,
                                                          on_unmap, options.get()));
  if (!tif) return damaged_picture("TIFF", "");

  std::size_t pages = 0;
  std::size_t directories = 0;
  std::uint64_t total_pixels = 0;
  do {
    // Every directory read costs, thumbnails and masks too, though only pages
    // are printed: a file of a million of them would take the tool seconds.
    if (++directories > MAX_TIFF_DIRECTORIES) {
      return Error("TIFF 图片包含的图像太多，无法打印（连同缩略图最多支持 " +
                   std::to_string(MAX_TIFF_DIRECTORIES) + " 个）");
    }
    std::uint32_t kind = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_SUBFILETYPE, &kind) == 1 &&
        (kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) != 0) {
      // In a do-while, `continue` goes to the condition, so the next directory is still read.
      continue;  // a thumbnail or a transparency mask, not a page
    }
    if (pages == MAX_PAGES) {
      return Error("TIFF 图片页数太多，最多支持 " + std::to_string(MAX_PAGES) + " 页");
    }
    Picture p;
    ORVANE_CHECK(read_directory(tif.get(), p));
    total_pixels += std::uint64_t{p.width} * p.height;
    if (total_pixels > MAX_TOTAL_PIXELS) {
      return Error("TIFF 图片太大：所有页合计超过 " + std::to_string(MAX_TOTAL_PIXELS / 1'000'000) +
                   " 百万像素");
    }
    ORVANE_CHECK(sink(std::move(p)));
    ++pages;
  } while (TIFFReadDirectory(tif.get()) == 1);
  // TIFFReadDirectory ends the loop alike at the last directory and on a failure; the recorded
  // error tells them apart. An error reported while a page still decoded also fails the file here.
  if (!file.error.empty()) return damaged_picture("TIFF", "");
  if (pages == 0) return damaged_picture("TIFF", "文件里没有图片");
  return {};
}

}  // namespace orvane::image_to_pdf
