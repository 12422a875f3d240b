// The picture converter run as a real process, with the command line and the
// exit/message contract that the print-queue worker relies on.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/hostile/hostile_documents.hpp"
#include "pdf_probe.hpp"
#include "picture_makers.hpp"

namespace orvane::image_to_pdf_test {
namespace {

namespace fs = std::filesystem;

namespace hostile = testing::hostile;

const std::string TOOL = ORVANE_IMAGE_TO_PDF;
// A refusal's bounds, far below the server's 120 s and 1.5 GiB for the tool
// and far above what the tool (built with AddressSanitizer) takes to start.
constexpr std::chrono::seconds REFUSAL_DEADLINE{10};
constexpr std::uint64_t REFUSAL_MEMORY_KB = 96 * 1024;
// HEIC files made to load the decoder far beyond their declared size.
const fs::path HEIC_SAMPLES = ORVANE_HEIC_SAMPLES;

}  // namespace
}  // namespace orvane::image_to_pdf_test

// The HEVC encoder that makes the test's HEIC pictures keeps a few global
// allocations until exit; they are not the converter's.
// (The function name is the one LeakSanitizer looks for.)
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace orvane::image_to_pdf_test {
namespace {

class ImageToPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "orvane-img-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProcessResult convert(const fs::path& source, const fs::path& out,
                        std::chrono::seconds deadline = std::chrono::seconds(60)) {
    return run_program(TOOL, {"-s", "format", "pdf", source.string(), "--out", out.string()},
                       deadline);
  }

  // Converts and checks the contract of a success: status 0, nothing on
  // standard error, a PDF that qpdf finds sound.
  std::vector<PageInfo> convert_ok(const fs::path& source, const fs::path& out) {
    const ProcessResult run = convert(source, out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const ProcessResult check = run_program("/usr/bin/qpdf", {"--check", out.string()});
    EXPECT_EQ(check.status, 0) << "qpdf --check: " << check.err;
    return read_pages(out);
  }

  // Only the source files given remain in the folder: no output, no temporary file.
  void expect_only(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir_)) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);
  }

  fs::path dir_;
};

::testing::AssertionResult near(Rgb got, Rgb want, int tolerance = 24) {
  const bool ok = std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                  std::abs(got.b - want.b) <= tolerance;
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (" << int(got.r) << "," << int(got.g) << "," << int(got.b) << ") want ("
         << int(want.r) << "," << int(want.g) << "," << int(want.b) << ")";
}

constexpr Rgb RED{255, 0, 0}, GREEN{0, 160, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255},
    GREY{128, 128, 128};

void write_string(const fs::path& path, const std::string& data) {
  write_file(path, Bytes(data.begin(), data.end()));
}

// Run-length codes of `rows` rows of `width` pixels: the left quarter colour
// 0 written out pixel by pixel, the rest colour 1 as one run; an end of line
// after each row and the end-of-picture code at the end.
std::string rle_rows(std::uint32_t rows, std::uint32_t width, bool four) {
  const std::uint32_t written = width / 4;
  std::string codes;
  for (std::uint32_t y = 0; y < rows; ++y) {
    codes += {'\0', static_cast<char>(written)};
    const std::uint32_t bytes = four ? (written + 1) / 2 : written;
    codes.append(bytes + bytes % 2, '\0');
    codes += {static_cast<char>(width - written), four ? '\x11' : '\x01'};
    codes += {'\0', '\0'};
  }
  return codes + std::string{'\0', '\1'};
}

struct KindCase {
  std::string name;
  std::string file;  // the extension says nothing: detection is by content
  std::function<void(const fs::path&)> make;
  double width, height;  // expected page size in points
  std::string filter;
  int bits;
  bool smask;
  Rgb centre;          // rendered colour in the middle of the page
  int tolerance = 24;  // CMYK goes through the renderer's colour conversion
};

TEST_F(ImageToPdf, ConvertsEachPictureKindToOneFilledPage) {
  const std::vector<KindCase> cases = {
      {"jpeg rgb", "photo.jpg", [](auto& p) { write_file(p, make_jpeg(64, 48, solid(RED))); }, 64,
       48, "/DCTDecode", 8, false, RED},
      {"jpeg grey", "grey.JPG",
       [](auto& p) { write_file(p, make_jpeg(30, 20, solid(GREY), JpegKind::gray)); }, 30, 20,
       "/DCTDecode", 8, false, GREY},
      {"jpeg progressive", "progressive.jpg",
       [](auto& p) { write_file(p, make_jpeg(64, 48, solid(BLUE), JpegKind::rgb, 0, true)); }, 64,
       48, "/DCTDecode", 8, false, BLUE},
      {"jpeg adobe cmyk", "cmyk.jpeg",
       [](auto& p) { write_file(p, make_jpeg(30, 20, solid(RED), JpegKind::adobe_cmyk)); }, 30, 20,
       "/DCTDecode", 8, false, RED, 48},
      {"png rgb with half alpha", "alpha.png",
       [](auto& p) {
         write_file(p, make_png(40, 30, solid(BLUE), {PNG_COLOR_TYPE_RGB_ALPHA, 8, 128}));
       },
       40, 30, "/FlateDecode", 8, true, Rgb{127, 127, 255}},
      {"png palette", "palette.png",
       [](auto& p) { write_file(p, make_png(40, 30, solid(GREEN), {PNG_COLOR_TYPE_PALETTE})); }, 40,
       30, "/FlateDecode", 8, false, GREEN},
      {"png 16-bit grey at 144 dpi", "deep.png",
       [](auto& p) {
         write_file(p, make_png(80, 60, solid(GREY), {PNG_COLOR_TYPE_GRAY, 16, 0xFF, 144}));
       },
       40, 30, "/FlateDecode", 16, false, GREY},
      {"png 16-bit rgba", "deep-alpha.png",
       [](auto& p) {
         write_file(p, make_png(20, 20, solid(RED), {PNG_COLOR_TYPE_RGB_ALPHA, 16, 0xFF}));
       },
       20, 20, "/FlateDecode", 16, false, RED},  // opaque everywhere: no soft mask
      {"tiff", "scan.tiff", [](auto& p) { write_tiff(p, 50, 40, {solid(BLUE)}); }, 50, 40,
       "/FlateDecode", 8, false, BLUE},
      {"bmp 24-bit", "paint.bmp",
       [](auto& p) { write_file(p, make_bmp(33, 17, solid(GREEN), false)); }, 33, 17,
       "/FlateDecode", 8, false, GREEN},
      {"bmp 8-bit palette", "paint8.bmp",
       [](auto& p) { write_file(p, make_bmp(31, 9, corner_block(10, 3), true)); }, 31, 9,
       "/FlateDecode", 8, false, WHITE},
      // Rows of four black pixels written out, then twelve white ones as a run.
      {"bmp 8-bit run-length coded", "runs8.bmp",
       [](auto& p) {
         write_string(p, hostile::bmp_claiming({16, 4, 8, 1, 2, 2, rle_rows(4, 16, false)}));
       },
       16, 4, "/FlateDecode", 8, false, WHITE},
      {"bmp 4-bit run-length coded", "runs4.bmp",
       [](auto& p) {
         write_string(p, hostile::bmp_claiming({16, 4, 4, 2, 2, 2, rle_rows(4, 16, true)}));
       },
       16, 4, "/FlateDecode", 8, false, WHITE},
      {"png saved as .jpg", "misnamed.jpg",
       [](auto& p) { write_file(p, make_png(10, 10, solid(RED), {PNG_COLOR_TYPE_RGB})); }, 10, 10,
       "/FlateDecode", 8, false, RED},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = dir_ / c.file;
    const fs::path out = dir_ / (c.file + ".pdf");
    c.make(src);
    const auto pages = convert_ok(src, out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_DOUBLE_EQ(pages[0].width, c.width);
    EXPECT_DOUBLE_EQ(pages[0].height, c.height);
    EXPECT_EQ(pages[0].filter, c.filter);
    EXPECT_EQ(pages[0].bits, c.bits);
    EXPECT_EQ(pages[0].has_smask, c.smask);
    const Raster r = render_first_page(out);
    EXPECT_TRUE(near(r.at(r.width / 2, r.height / 2), c.centre, c.tolerance));
  }
}

TEST_F(ImageToPdf, HeicPictureIsDecodedWithItsContainerOrientation) {
  const fs::path plain = dir_ / "IMG_0001.HEIC", turned = dir_ / "IMG_0002.heic";
  if (!write_heic(plain, 64, 48, solid(BLUE))) GTEST_SKIP() << "libheif has no HEVC encoder here";
  ASSERT_TRUE(write_heic(turned, 64, 48, corner_block(16, 8), 6));

  auto pages = convert_ok(plain, dir_ / "plain.pdf");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_DOUBLE_EQ(pages[0].width, 64);
  EXPECT_DOUBLE_EQ(pages[0].height, 48);
  EXPECT_TRUE(near(render_first_page(dir_ / "plain.pdf").at(32, 24), BLUE, 40));

  pages = convert_ok(turned, dir_ / "turned.pdf");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_DOUBLE_EQ(pages[0].width, 48);
  EXPECT_DOUBLE_EQ(pages[0].height, 64);
  // Turned clockwise: the stored top-left corner is shown at the top right.
  const Raster r = render_first_page(dir_ / "turned.pdf");
  EXPECT_TRUE(near(r.at(r.width - 3, 3), RED, 60));
  EXPECT_TRUE(near(r.at(3, 3), WHITE, 40));
}

struct TiffPagesCase {
  std::string name;
  std::vector<PixelFn> pages;
  bool thumbnails;
};

TEST_F(ImageToPdf, MultiPageTiffGivesOnePagePerPicture) {
  const std::vector<TiffPagesCase> cases = {
      {"three pages", {solid(RED), solid(GREEN), solid(BLUE)}, false},
      {"two pages, each with a thumbnail", {solid(RED), solid(BLUE)}, true},
  };
  for (const TiffPagesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = dir_ / "fax.tif";
    write_tiff(src, 40, 30, c.pages, 1, c.thumbnails);
    const auto pages = convert_ok(src, dir_ / "fax.pdf");
    ASSERT_EQ(pages.size(), c.pages.size());
    for (const PageInfo& page : pages) {
      EXPECT_DOUBLE_EQ(page.width, 40);
      EXPECT_DOUBLE_EQ(page.height, 30);
    }
  }
}

// A stored picture 80 × 40 with a red 20 × 10 block at its top-left corner,
// displayed per EXIF orientation: where the block lands and which way it lies.
struct OrientationCase {
  int orientation;
  bool right;   // block at the right edge of the page
  bool bottom;  // block at the bottom edge
};

void expect_oriented(const Raster& r, const OrientationCase& c) {
  const bool quarter = c.orientation >= 5;
  ASSERT_EQ(r.width, quarter ? 40 : 80);
  ASSERT_EQ(r.height, quarter ? 80 : 40);
  auto pixel = [&](int dx, int dy) {
    return r.at(c.right ? r.width - 1 - dx : dx, c.bottom ? r.height - 1 - dy : dy);
  };
  EXPECT_TRUE(near(pixel(2, 2), RED));
  // The block is 20 wide and 10 high, or 10 wide and 20 high when turned.
  EXPECT_TRUE(near(pixel(quarter ? 5 : 15, quarter ? 15 : 5), RED));
  EXPECT_TRUE(near(pixel(quarter ? 15 : 5, quarter ? 5 : 15), WHITE));
  EXPECT_TRUE(near(r.at(c.right ? 2 : r.width - 3, c.bottom ? 2 : r.height - 3), WHITE));
}

const std::vector<OrientationCase> ORIENTATIONS = {
    {1, false, false}, {2, true, false}, {3, true, true}, {4, false, true},
    {5, false, false}, {6, true, false}, {7, true, true}, {8, false, true},
};

TEST_F(ImageToPdf, JpegExifOrientationTurnsThePageWithoutReencoding) {
  for (const OrientationCase& c : ORIENTATIONS) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const fs::path src = dir_ / ("o" + std::to_string(c.orientation) + ".jpg");
    const fs::path out = dir_ / ("o" + std::to_string(c.orientation) + ".pdf");
    const Bytes jpeg = make_jpeg(80, 40, corner_block(20, 10), JpegKind::rgb, c.orientation);
    write_file(src, jpeg);
    const auto pages = convert_ok(src, out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].raw_image, jpeg);
    expect_oriented(render_first_page(out), c);
  }
}

TEST_F(ImageToPdf, TiffOrientationTagTurnsThePage) {
  for (int o : {3, 6, 8}) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const fs::path src = dir_ / ("t" + std::to_string(o) + ".tif");
    const fs::path out = dir_ / ("t" + std::to_string(o) + ".pdf");
    write_tiff(src, 80, 40, {corner_block(20, 10)}, o);
    convert_ok(src, out);
    expect_oriented(render_first_page(out), ORIENTATIONS[static_cast<std::size_t>(o - 1)]);
  }
}

TEST_F(ImageToPdf, JpegBytesAreEmbeddedUnchanged) {
  const Bytes jpeg = make_jpeg(400, 300, [](std::uint32_t x, std::uint32_t y) {
    return Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90};
  });
  write_file(dir_ / "photo.jpg", jpeg);
  convert_ok(dir_ / "photo.jpg", dir_ / "photo.pdf");
  const Bytes pdf = read_file(dir_ / "photo.pdf");
  EXPECT_NE(std::search(pdf.begin(), pdf.end(), jpeg.begin(), jpeg.end()), pdf.end());
  EXPECT_LT(pdf.size() - jpeg.size(), 2048u);
}

TEST_F(ImageToPdf, ReplacesAnExistingOutputFile) {
  write_file(dir_ / "a.png", make_png(8, 8, solid(RED), {PNG_COLOR_TYPE_RGB}));
  write_file(dir_ / "print-ready.pdf", Bytes{'o', 'l', 'd'});
  const auto pages = convert_ok(dir_ / "a.png", dir_ / "print-ready.pdf");
  EXPECT_EQ(pages.size(), 1u);
  expect_only({"a.png", "print-ready.pdf"});
}

// A PNG whose header claims width × height, with a token of picture data.
Bytes png_claiming(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&b](const char* type, Bytes body) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(body.size() >> s));
    const std::size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    const uLong crc = crc32(0, b.data() + start, static_cast<uInt>(b.size() - start));
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(crc >> s));
  };
  Bytes ihdr;
  for (std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
  }
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", Bytes(16, 0));
  return b;
}

// The names of the files created in a folder while it watches, even those
// removed again.
class CreationWatch {
 public:
  explicit CreationWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE), 0);
  }
  ~CreationWatch() { ::close(fd_); }
  CreationWatch(const CreationWatch&) = delete;
  CreationWatch& operator=(const CreationWatch&) = delete;

  std::vector<std::string> created() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

// No English word beside the names of the formats.
bool says_it_in_chinese(const std::string& line) {
  std::string word;
  for (const char ch : line + " ") {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) {
      word += ch;
      continue;
    }
    const bool format = word == "JPEG" || word == "PNG" || word == "TIFF" || word == "BMP" ||
                        word == "HEIC" || word == "PDF" || word == "MB";
    if (word.size() >= 3 && !format) return false;
    word.clear();
  }
  return true;
}

struct FailureCase {
  std::string name;
  std::function<void(const fs::path&)> make;  // nothing made: the source is missing
  std::string message_start;
};

TEST_F(ImageToPdf, RefusesWhatIsNotAGoodPictureAndLeavesNoFile) {
  const Bytes jpeg = make_jpeg(64, 48, solid(RED));
  const Bytes png = make_png(64, 48, solid(RED), {PNG_COLOR_TYPE_RGB});
  const std::vector<FailureCase> cases = {
      {"text file named .png",
       [](auto& p) {
         write_file(p, Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
       },
       "不是可识别的图片格式"},
      {"pdf named .jpg",
       [](auto& p) {
         write_file(p, Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'});
       },
       "不是可识别的图片格式"},
      {"empty file", [](auto& p) { write_file(p, Bytes{}); }, "图片文件是空的"},
      {"missing file", nullptr, "无法读取图片文件"},
      {"jpeg cut inside its header",
       [&](auto& p) { write_file(p, Bytes(jpeg.begin(), jpeg.begin() + 40)); },
       "图片文件已损坏或无法解码（JPEG）：图片数据不完整，文件可能只有前面一部分"},
      {"jpeg cut in its picture data",
       [](auto& p) {
         const Bytes big = make_jpeg(300, 200, [](std::uint32_t x, std::uint32_t y) {
           return Rgb{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 13), 40};
         });
         write_file(p,
                    Bytes(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(big.size() / 2)));
       },
       "图片文件已损坏或无法解码（JPEG）：图片数据不完整，文件可能只有前面一部分"},
      {"png cut in its data", [&](auto& p) { write_file(p, Bytes(png.begin(), png.end() - 40)); },
       "图片文件已损坏或无法解码（PNG）：图片数据不完整，文件可能只有前面一部分"},
      {"png signature and garbage",
       [&](auto& p) {
         Bytes b(png.begin(), png.begin() + 8);
         b.insert(b.end(), 200, 0x5A);
         write_file(p, b);
       },
       "图片文件已损坏或无法解码（PNG）"},
      {"tiff header only",
       [](auto& p) {
         write_file(p, Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0});
       },
       "图片文件已损坏或无法解码（TIFF）"},
      {"bmp with cut pixel data",
       [](auto& p) {
         Bytes b = make_bmp(40, 40, solid(RED), false);
         b.resize(b.size() / 2);
         write_file(p, b);
       },
       "图片文件已损坏或无法解码（BMP）：图片数据不完整，文件可能只有前面一部分"},
      {"heic brand without boxes",
       [](auto& p) {
         write_file(p, Bytes{0, 0, 0, 16, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0});
       },
       "图片文件已损坏或无法解码（HEIC）"},
      // 576 bytes whose grid canvas is 5904×9736 while the picture declares 16×8: refused
      // before libheif spends seconds and hundreds of megabytes decoding it.
      {"heic grid canvas beyond its declared size",
       [](auto& p) { fs::copy_file(HEIC_SAMPLES / "grid_canvas_beyond_declared_size.heic", p); },
       "图片文件已损坏或无法解码（HEIC）"},
      {"heic tile coding more than its declared size",
       [](auto& p) { fs::copy_file(HEIC_SAMPLES / "tile_coded_beyond_declared_size.heic", p); },
       "图片文件已损坏或无法解码（HEIC）"},
      {"png of 400 megapixels", [](auto& p) { write_file(p, png_claiming(20000, 20000)); },
       "图片太大"},
      // 0.4 MB that a decoder walks 10,001 times over: tens of seconds of work.
      {"progressive jpeg of one scan repeated 10,000 times",
       [](auto& p) { write_string(p, hostile::progressive_jpeg_bomb(4096, 10'000)); },
       "JPEG 图片的渐进式扫描层数太多"},
      {"tiff of 20,000 thumbnails before its page",
       [](auto& p) { write_string(p, hostile::tiff_thumbnail_bomb(20'000)); },
       "TIFF 图片包含的图像太多"},
      // Headers of 134 megapixels in files of a few dozen bytes: refused
      // before the samples that the header asks for are allocated.
      {"bmp of 24-bit rows that the file does not hold",
       [](auto& p) {
         write_string(p, hostile::bmp_claiming({8192, 16384, 24}));
       },
       "图片文件已损坏或无法解码（BMP）"},
      {"bmp of 32-bit bit fields in 66 bytes",
       [](auto& p) {
         write_string(p, hostile::bmp_claiming({8192, 16384, 32, 3}));
       },
       "图片文件已损坏或无法解码（BMP）"},
      {"bmp of 4-bit colours in 118 bytes",
       [](auto& p) {
         write_string(p, hostile::bmp_claiming({8192, 16384, 4, 0, 16, 16}));
       },
       "图片文件已损坏或无法解码（BMP）"},
      {"bmp whose colour table is cut off",
       [](auto& p) {
         write_string(p, hostile::bmp_claiming({8192, 16384, 8, 0, 256, 4}));
       },
       "图片文件已损坏或无法解码（BMP）"},
      {"bmp whose run-length data stops after one run",
       [](auto& p) {
         write_string(p, hostile::bmp_claiming({8192, 16384, 8, 1, 256, 256, "\x05\x01"}));
       },
       "图片文件已损坏或无法解码（BMP）"},
      // Within the pixel limit, but 867 MB of samples once decoded.
      {"png of 17000×17000 rgb pixels", [](auto& p) { write_file(p, png_claiming(17000, 17000)); },
       "图片太大"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = dir_ / "upload.png";
    fs::remove(src);
    if (c.make) c.make(src);
    CreationWatch watch(dir_);
    const ProcessResult run = convert(src, dir_ / "print-ready.pdf", REFUSAL_DEADLINE);
    // Nothing was ever created: a picture is decoded before its output file
    // exists, so a run killed while decoding could leave nothing either.
    EXPECT_EQ(watch.created(), std::vector<std::string>{});
    // Refused at once, whatever the file asks of a decoder: not by the
    // server's time limit or memory cap.
    EXPECT_FALSE(run.killed) << "still converting after " << REFUSAL_DEADLINE.count() << " s";
    EXPECT_LT(run.peak_resident_kb, REFUSAL_MEMORY_KB) << "kB at the most";
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err.rfind(c.message_start, 0), 0u) << run.err;
    // The job shows it: a picture is refused in words its user reads.
    if (c.make) {
      EXPECT_TRUE(says_it_in_chinese(run.err)) << run.err;
    }
    EXPECT_TRUE(run.err.ends_with('\n')) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    expect_only(c.make ? std::vector<std::string>{"upload.png"} : std::vector<std::string>{});
  }
}

TEST_F(ImageToPdf, OutputFolderThatDoesNotExistIsAComplaint) {
  write_file(dir_ / "a.jpg", make_jpeg(8, 8, solid(RED)));
  const ProcessResult run = convert(dir_ / "a.jpg", dir_ / "no-such-folder" / "out.pdf");
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err.rfind("无法创建 PDF 文件", 0), 0u) << run.err;
  expect_only({"a.jpg"});
}

TEST_F(ImageToPdf, WrongArgumentsGetTheUsageLine) {
  write_file(dir_ / "a.jpg", make_jpeg(8, 8, solid(RED)));
  const std::string src = (dir_ / "a.jpg").string(), out = (dir_ / "out.pdf").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-s", "format", "pdf", src, "--out"},
      {"-s", "format", "png", src, "--out", out},
      {"-s", "format", "pdf", src, "--output", out},
      {"format", "pdf", "-s", src, "--out", out},
      {"-s", "format", "pdf", src, "--out", out, "extra"},
      {"-s", "format", "pdf", "", "--out", out},
      {"-s", "format", "pdf", src, "--out", ""},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProcessResult run = run_program(TOOL, args);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, "用法：orvane-image-to-pdf -s format pdf <图片文件> --out <PDF 文件>\n");
    expect_only({"a.jpg"});
  }
}

}  // namespace
}  // namespace orvane::image_to_pdf_test
