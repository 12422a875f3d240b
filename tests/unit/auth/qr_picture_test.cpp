// The pairing picture: its geometry for every size of code, the logo, the
// resampler and the PNG round trip. (Decoding with a real QR reader is an
// integration test.)
#include <gtest/gtest.h>

#include "auth/logo.hpp"
#include "auth/qr_code.hpp"
#include "auth/raster.hpp"

namespace orvane::auth {
namespace {

// Three channels, rows one after another without padding, as the loops over pixels below assume.
Image solid(unsigned w, unsigned h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image image{w, h, 3, {}};
  for (unsigned i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b});
  return image;
}

// A chequered matrix: every module decides its own pixels.
QrMatrix chequer(unsigned n) {
  QrMatrix m{n, std::vector<std::uint8_t>(std::size_t{n} * n)};
  for (unsigned r = 0; r < n; ++r) {
    // Neighbouring modules differ, so a picture shifted by one module in a single direction has
    // every module wrong.
    for (unsigned c = 0; c < n; ++c) m.dark[r * n + c] = (r + c) % 2;
  }
  return m;
}

// Reads four bytes, so it is meant for rendered RGBA pictures and must not be given a pixel of a
// three-channel image. Alpha must be fully opaque.
bool is(const std::uint8_t* px, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return px[0] == r && px[1] == g && px[2] == b && px[3] == 255;
}

// The side is the module size times n + 8, four quiet modules on each edge: 20 * 29 = 580 for n =
// 21. The white square is the logo plus two margins, 82 + 20 = 102, and starts at (580 - 102) / 2
// = 239. The halving rounds down: for n = 177, 609 / 2 gives 304.
TEST(QrPicture, LayoutOfTheWorkedSizes) {
  struct Row {
    unsigned n, module, side, logo, margin, square, at;
  };
  const Row rows[] = {{21, 20, 580, 82, 10, 102, 239},
                      {49, 10, 570, 81, 10, 101, 234},
                      {53, 10, 610, 87, 11, 109, 250},
                      {57, 9, 585, 83, 10, 103, 241},
                      {177, 4, 740, 105, 13, 131, 304}};
  for (const auto& r : rows) {
    const auto l = qr_layout(r.n);
    EXPECT_EQ(l.module, r.module) << r.n;
    EXPECT_EQ(l.side, r.side) << r.n;
    EXPECT_EQ(l.logo, r.logo) << r.n;
    EXPECT_EQ(l.margin, r.margin) << r.n;
    EXPECT_EQ(l.square, r.square) << r.n;
    EXPECT_EQ(l.square_at, r.at) << r.n;
  }
  // A QR code of version v has 17 + 4v modules a side, from 21 to 177. The largest gives the upper
  // bound, 4 * 185 = 740.
  for (unsigned version = 1; version <= 40; ++version) {
    const auto side = qr_layout(17 + 4 * version).side;
    EXPECT_GT(side, 560u);
    EXPECT_LE(side, 740u);
  }
}

TEST(QrPicture, ModulesQuietZoneWhiteRingAndLogo) {
  const Image logo = solid(64, 64, 0x14, 0x23, 0x1c);
  for (unsigned n : {21u, 57u, 177u}) {
    const auto l = qr_layout(n);
    auto rendered = render_qr_image(chequer(n), logo);
    ASSERT_TRUE(rendered) << rendered.error().message();
    const Image& img = *rendered;
    ASSERT_EQ(img.width, l.side);
    ASSERT_EQ(img.height, l.side);
    ASSERT_EQ(img.channels, 4u);
    // For n = 21 the logo covers pixels 249 to 330 in both directions.
    const unsigned logo_at = l.square_at + l.margin;
    for (unsigned y = 0; y < l.side; ++y) {
      for (unsigned x = 0; x < l.side; ++x) {
        const std::uint8_t* px = img.at(x, y);
        const bool in_square = x >= l.square_at && x < l.square_at + l.square && y >= l.square_at &&
                               y < l.square_at + l.square;
        const bool in_logo =
            x >= logo_at && x < logo_at + l.logo && y >= logo_at && y < logo_at + l.logo;
        const unsigned quiet = 4 * l.module;
        // The order goes from the inside out. The logo lies within the white square, so testing
        // the square first would expect white where the logo is.
        if (in_logo) {
          ASSERT_TRUE(is(px, 0x14, 0x23, 0x1c)) << n << " logo " << x << "," << y;
        } else if (in_square) {
          ASSERT_TRUE(is(px, 255, 255, 255)) << n << " ring " << x << "," << y;
        } else if (x < quiet || y < quiet || x >= l.side - quiet || y >= l.side - quiet) {
          ASSERT_TRUE(is(px, 255, 255, 255)) << n << " quiet zone " << x << "," << y;
        } else {
          // Taking off the 4 quiet modules cannot wrap below zero, because quiet-zone pixels were
          // dealt with in the branch before. With 20-pixel modules, y = 100 is row 5 - 4 = 1.
          const unsigned r = y / l.module - 4;
          const unsigned c = x / l.module - 4;
          const std::uint8_t v = (r + c) % 2 ? 0 : 255;
          ASSERT_TRUE(is(px, v, v, v)) << n << " module " << x << "," << y;
        }
      }
    }
  }
}

TEST(QrPicture, TheBuiltInLogoIsAnOpaqueSquareRgbPng) {
  auto logo = decode_png_rgb(logo_png());
  ASSERT_TRUE(logo) << logo.error().message();
  EXPECT_EQ(logo->width, 1024u);
  EXPECT_EQ(logo->height, 1024u);
  // The header says 8-bit RGB (colour type 2), not interlaced.
  const auto png = logo_png();
  // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13 and checksum 4.
  // The data starts at offset 16 with width and height, which puts bit depth at 24, colour type at
  // 25 and interlacing at 28. The raw bytes are read because the decoder also accepts an RGBA
  // file, as the last test shows.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(static_cast<int>(png[24]), 8);
  EXPECT_EQ(static_cast<int>(png[25]), 2);
  EXPECT_EQ(static_cast<int>(png[28]), 0);
  // The ground is lime at the corner.
  const auto* corner = logo->at(0, 0);
  EXPECT_EQ(corner[0], 0xc6);
  EXPECT_EQ(corner[1], 0xe6);
  EXPECT_EQ(corner[2], 0x4b);
}

// Lanczos weights are partly negative, so they must be normalised to sum to one, or a flat colour
// would drift.
TEST(QrPicture, Lanczos3KeepsFlatColourAndFarEdges) {
  const Image flat = resample_lanczos3(solid(1024, 1024, 200, 30, 90), 82, 82);
  ASSERT_EQ(flat.width, 82u);
  ASSERT_EQ(flat.height, 82u);
  for (unsigned i = 0; i < 82 * 82; ++i) {
    ASSERT_EQ(flat.pixels[i * 3], 200);
    ASSERT_EQ(flat.pixels[i * 3 + 1], 30);
    ASSERT_EQ(flat.pixels[i * 3 + 2], 90);
  }
  // Left half black, right half white: the far columns stay pure.
  Image halves = solid(400, 40, 0, 0, 0);
  for (unsigned y = 0; y < 40; ++y) {
    for (unsigned x = 200; x < 400; ++x) {
      auto* px = halves.at(x, y);
      px[0] = px[1] = px[2] = 255;
    }
  }
  // Each output column stands for 10 source columns, and the filter reaches 3 * 10 = 30 to either
  // side. Columns 0 and 39 stay clear of the edge at 200, while columns 18 and 21, centred near
  // 185 and 215, straddle it, so only their order is checked.
  const Image small = resample_lanczos3(halves, 40, 4);
  EXPECT_EQ(small.at(0, 2)[0], 0);
  EXPECT_EQ(small.at(39, 2)[0], 255);
  EXPECT_LT(small.at(18, 2)[0], small.at(21, 2)[0]);
  // Enlarging works too.
  const Image big = resample_lanczos3(solid(3, 3, 7, 7, 7), 10, 10);
  EXPECT_EQ(big.at(5, 5)[0], 7);
}

TEST(QrPicture, PngRoundTripAndSmallestVersion) {
  auto short_code = encode_qr("orvane://pair?server=http%3A%2F%2Fa&invite=x");
  ASSERT_TRUE(short_code);
  EXPECT_EQ((short_code->size - 17) % 4, 0u);
  auto longer = encode_qr(std::string(400, 'a'));
  ASSERT_TRUE(longer);
  EXPECT_GT(longer->size, short_code->size);
  // The largest QR code holds 2953 bytes, so 4000 must give an error and not a cut-off code.
  auto too_long = encode_qr(std::string(4000, 'a'));
  ASSERT_FALSE(too_long);

  auto png = render_pairing_qr("orvane://pair?server=http%3A%2F%2F192.168.1.20%3A6176&invite=x");
  ASSERT_TRUE(png) << png.error().message();
  // The first byte of a PNG signature is not a letter; the name follows it.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(static_cast<int>((*png)[25]), 6);  // colour type RGBA
  auto back = decode_png_rgb(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, back->height);
  // The centre pixel belongs to the logo: neither pure black nor pure white.
  const auto* centre = back->at(back->width / 2, back->height / 2);
  // Modules and the white square use only these two colours, so any other colour at the centre
  // comes from the logo.
  EXPECT_FALSE(centre[0] == centre[1] && centre[1] == centre[2] &&
               (centre[0] == 0 || centre[0] == 255));
}

}  // namespace
}  // namespace orvane::auth
