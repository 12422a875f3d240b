/*
 * Draws test pictures from a function that gives each pixel's colour, and encodes them as JPEG,
 * PNG, TIFF, BMP or HEIC. The JPEG, PNG and BMP makers return the encoded bytes, which write_file
 * can put on disk, while the TIFF and HEIC makers write to a path themselves. Each maker asks the
 * pixel function for colours row by row and lays them out as its format wants. Palette pictures
 * are walked twice, first to gather the colours and then to write indices, so the function must
 * give the same colour for the same pixel each time.
 */
#include "picture_makers.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

namespace orvane::image_to_pdf_test {

PixelFn solid(Rgb c) {
  return [c](std::uint32_t, std::uint32_t) { return c; };
}

PixelFn corner_block(std::uint32_t bw, std::uint32_t bh) {
  // The sizes are captured by value, so the function can outlive this call. A block touching a
  // single corner shows which way a picture was turned or mirrored.
  return [bw, bh](std::uint32_t x, std::uint32_t y) {
    return x < bw && y < bh ? Rgb{255, 0, 0} : Rgb{255, 255, 255};
  };
}

namespace {

// Builds the payload of an EXIF APP1 segment: six bytes of "Exif" and padding, then a
// little-endian TIFF header whose offsets count from the "II". The value field is four bytes wide
// and a SHORT sits in its first two, so orientation 6 is stored as 6, 0, 0, 0.
Bytes exif_with_orientation(int orientation) {
  Bytes b = {'E',
             'x',
             'i',
             'f',
             0,
             0,
             'I',
             'I',
             42,
             0,
             8,
             0,
             0,
             0,  // header, IFD at 8
             1,
             0,  // one entry
             0x12,
             0x01,
             3,
             0,
             1,
             0,
             0,
             0,  // Orientation, SHORT, 1
             static_cast<std::uint8_t>(orientation),
             0,
             0,
             0,  // value
             0,
             0,
             0,
             0};  // no next IFD
  return b;
}

}  // namespace

Bytes make_jpeg(std::uint32_t w, std::uint32_t h, const PixelFn& px, JpegKind kind, int orientation,
                bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Given a null buffer, jpeg_mem_dest allocates one itself and replaces it as the data grows. It
  // belongs to the caller, hence the free after the bytes are copied.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = kind == JpegKind::rgb ? 3 : kind == JpegKind::gray ? 1 : 4;
  c.in_color_space = kind == JpegKind::rgb    ? JCS_RGB
                     : kind == JpegKind::gray ? JCS_GRAYSCALE
                                              : JCS_CMYK;
  // The defaults depend on in_color_space, so that is set first. For CMYK input they also turn on
  // the Adobe marker. Quality and progression come afterwards because this call would reset them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (orientation > 0) {
    // Extra markers are accepted only between jpeg_start_compress and the first scanline.
    const Bytes exif = exif_with_orientation(orientation);
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  Bytes row(std::size_t{w} * static_cast<std::size_t>(c.input_components));
  // libjpeg advances next_scanline on each write, which is what moves this loop on.
  while (c.next_scanline < h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb p = px(x, c.next_scanline);
      if (kind == JpegKind::rgb) {
        row[x * 3] = p.r, row[x * 3 + 1] = p.g, row[x * 3 + 2] = p.b;
      } else if (kind == JpegKind::gray) {
        // Gray is the plain mean of the channels, so pure red becomes 255 / 3 = 85.
        row[x] = static_cast<std::uint8_t>((p.r + p.g + p.b) / 3);
      } else {
        // Adobe CMYK JPEGs hold inverted samples: 255 is no ink.
        const std::uint8_t k = static_cast<std::uint8_t>(255 - std::max({p.r, p.g, p.b}));
        row[x * 4] = p.r, row[x * 4 + 1] = p.g, row[x * 4 + 2] = p.b;
        row[x * 4 + 3] = static_cast<std::uint8_t>(255 - k);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Finishing flushes the last bytes and sets the final out and size, so the copy has to come
  // after it.
  jpeg_finish_compress(&c);
  Bytes data(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return data;
}

Bytes make_png(std::uint32_t w, std::uint32_t h, const PixelFn& px, const PngOptions& options) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes data;
  // libpng passes its output on in pieces, and the callback appends each to data, which must stay
  // in place until png_write_end returns.
  png_set_write_fn(
      png, &data,
      [](png_structp p, png_bytep b, png_size_t n) {
        auto* d = static_cast<Bytes*>(png_get_io_ptr(p));
        d->insert(d->end(), b, b + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, options.bit_depth, options.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::map<std::uint32_t, int> index;  // palette colours
  std::vector<png_color> palette;
  // The palette has to be complete before png_write_info, since it precedes the image data. A PNG
  // palette holds at most 256 colours, so the picture may not use more.
  if (options.color_type == PNG_COLOR_TYPE_PALETTE) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const Rgb p = px(x, y);
        const std::uint32_t key = (p.r << 16) | (p.g << 8) | p.b;
        // emplace leaves a known colour alone, so indices follow first appearance: with a red
        // corner block on white, red (0xFF0000) is 0 and white is 1.
        if (index.emplace(key, static_cast<int>(palette.size())).second) {
          palette.push_back({p.r, p.g, p.b});
        }
      }
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (options.dpi > 0) {
    // pHYs counts pixels per metre, rounded to the nearest: 300 dpi is 11811.02 and is stored as
    // 11811.
    const auto ppm = static_cast<png_uint_32>(options.dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  const int channels = options.color_type == PNG_COLOR_TYPE_PALETTE      ? 1
                       : options.color_type == PNG_COLOR_TYPE_GRAY       ? 1
                       : options.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : options.color_type == PNG_COLOR_TYPE_RGB        ? 3
                                                                         : 4;
  // One byte per sample at depth 8 and two at 16, so a 16-bit RGBA pixel takes 4 * 2 = 8 bytes of
  // the row.
  const int bytes = options.bit_depth / 8;
  Bytes row(std::size_t{w} * static_cast<std::size_t>(channels * bytes));
  for (std::uint32_t y = 0; y < h; ++y) {
    std::size_t at = 0;
    // Repeating the byte scales 8 bits to the full 16-bit range: 0x80 becomes 0x8080, which is 128
    // * 257. With both halves equal, byte order does not matter.
    auto put = [&](std::uint8_t v) {
      for (int i = 0; i < bytes; ++i) row[at++] = v;  // 16-bit: v * 257
    };
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb p = px(x, y);
      if (options.color_type == PNG_COLOR_TYPE_PALETTE) {
        row[at++] = static_cast<std::uint8_t>(index[(p.r << 16) | (p.g << 8) | p.b]);
        continue;
      }
      if (channels <= 2) {
        put(static_cast<std::uint8_t>((p.r + p.g + p.b) / 3));
      } else {
        put(p.r), put(p.g), put(p.b);
      }
      if (channels == 2 || channels == 4) put(options.alpha);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return data;
}

namespace {

// One directory of `w` × `h` RGB pixels; `scale` 2 samples every second pixel
// of `px` (a thumbnail).
void write_tiff_directory(TIFF* tif, std::uint32_t w, std::uint32_t h, const PixelFn& px,
                          int orientation, std::uint32_t scale) {
  // Marks the directory as a reduced copy, so that readers can tell it from a page.
  if (scale > 1) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
  Bytes row(std::size_t{w} * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // At scale 2, thumbnail pixel (3, 1) takes the colour of picture pixel (6, 2).
      const Rgb p = px(x * scale, y * scale);
      row[x * 3] = p.r, row[x * 3 + 1] = p.g, row[x * 3 + 2] = p.b;
    }
    TIFFWriteScanline(tif, row.data(), y, 0);
  }
  // Ends this directory and starts an empty one, so every tag is set again on the next call.
  TIFFWriteDirectory(tif);
}

}  // namespace

void write_tiff(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                const std::vector<PixelFn>& pages, int orientation, bool thumbnails) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("cannot write " + path.string());
  for (const PixelFn& px : pages) {
    write_tiff_directory(tif, w, h, px, orientation, 1);
    // Rounding up covers odd sizes: a width of 5 gives 3 pixels, sampled at 0, 2 and 4, all inside
    // the picture.
    if (thumbnails) write_tiff_directory(tif, (w + 1) / 2, (h + 1) / 2, px, orientation, 2);
  }
  TIFFClose(tif);
}

Bytes make_bmp(std::uint32_t w, std::uint32_t h, const PixelFn& px, bool palette) {
  std::map<std::uint32_t, std::uint8_t> index;
  Bytes table;
  if (palette) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const Rgb p = px(x, y);
        const std::uint32_t key = (p.r << 16) | (p.g << 8) | p.b;
        // Indices are single bytes, so a palette picture may have at most 256 colours. The size is
        // taken before the insertion and is therefore the new colour's index.
        if (index.emplace(key, static_cast<std::uint8_t>(index.size())).second) {
          table.insert(table.end(), {p.b, p.g, p.r, 0});
        }
      }
    }
  }
  const std::uint32_t bpp = palette ? 8 : 24;
  // BMP rows are padded to a multiple of four bytes: 3 pixels at 24 bits need 9 bytes and take 12.
  const std::uint32_t stride = (w * bpp + 31) / 32 * 4;
  // The pixels follow the 14-byte file header, the 40-byte info header and four bytes per colour,
  // so two colours put them at 62.
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(table.size());
  Bytes b;
  // BMP numbers are little-endian; u32 writes its low half first through u16.
  auto u16 = [&](std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  b.push_back('B'), b.push_back('M');
  u32(offset + stride * h), u32(0), u32(offset);
  // The positive height tells readers that rows run from the bottom up, which the loop below keeps
  // to.
  u32(40), u32(w), u32(h), u16(1), u16(bpp), u32(0), u32(stride * h), u32(2835), u32(2835);
  u32(palette ? static_cast<std::uint32_t>(table.size() / 4) : 0), u32(0);
  b.insert(b.end(), table.begin(), table.end());
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t y = h - 1 - row;  // bottom row first
    Bytes line(stride, 0);
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb p = px(x, y);
      if (palette) {
        line[x] = index[(p.r << 16) | (p.g << 8) | p.b];
      } else {
        line[x * 3] = p.b, line[x * 3 + 1] = p.g, line[x * 3 + 2] = p.r;
      }
    }
    b.insert(b.end(), line.begin(), line.end());
  }
  return b;
}

bool write_heic(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                const PixelFn& px, int orientation) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  // A missing encoder is reported by false, before any file is written, so that a caller can tell
  // it from a failure to encode or write, which throws.
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code != heif_error_Ok) {
    heif_context_free(ctx);
    return false;
  }
  heif_encoder_set_lossy_quality(enc, 95);
  heif_image* img = nullptr;
  heif_image_create(static_cast<int>(w), static_cast<int>(h), heif_colorspace_RGB,
                    heif_chroma_interleaved_RGB, &img);
  heif_image_add_plane(img, heif_channel_interleaved, static_cast<int>(w), static_cast<int>(h), 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb p = px(x, y);
      // libheif may pad its rows, so they are stepped by its stride and not by w * 3.
      std::uint8_t* o = plane + static_cast<std::size_t>(stride) * y + x * 3;
      o[0] = p.r, o[1] = p.g, o[2] = p.b;
    }
  }
  heif_encoding_options* options = heif_encoding_options_alloc();
  // heif_orientation uses the EXIF numbers 1 to 8. The pixels themselves are handed over unturned.
  options->image_orientation = static_cast<heif_orientation>(orientation);
  // The file is written only if encoding succeeded. The outcome is kept until all the handles are
  // released, so the throw below leaks none of them.
  const bool ok =
      heif_context_encode_image(ctx, img, enc, options, nullptr).code == heif_error_Ok &&
      heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
  heif_encoding_options_free(options);
  heif_image_release(img);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  if (!ok) throw std::runtime_error("libheif could not write " + path.string());
  return true;
}

void write_file(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives empty bytes and no exception, so callers must check what they
// get.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orvane::image_to_pdf_test
