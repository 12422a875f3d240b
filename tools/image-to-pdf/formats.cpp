/*
 * Recognises a picture format from the first bytes of its data and passes the data to the reader
 * for that format. Detection compares fixed signatures first and looks into the brand list of an
 * ISO media file last. The resulting Format value then selects both the display name and the
 * reader, so a new format needs a case in each switch as well as a detection rule.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "readers.hpp"

namespace orvane::image_to_pdf {
namespace {

bool starts_with(std::span<const std::uint8_t> data, std::string_view magic) {
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

// An ISO base media file ("ftyp" box) whose major or compatible brands name
// a HEIF still picture.
bool is_heif(std::span<const std::uint8_t> data) {
  if (data.size() < 16 || std::memcmp(data.data() + 4, "ftyp", 4) != 0) return false;
  const std::uint32_t box = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                            (std::uint32_t{data[2]} << 8) | std::uint32_t{data[3]};
  // The major brand and minor version end at byte 16, and the box must lie wholly in the data
  // because the loop below reads up to its end.
  if (box < 16 || box > data.size()) return false;
  static constexpr std::array<std::string_view, 9> BRANDS = {"heic", "heix", "heim", "heis", "hevc",
                                                             "hevx", "mif1", "msf1", "avif"};
  auto known = [&](std::size_t at) {
    const std::string_view brand(reinterpret_cast<const char*>(data.data() + at), 4);
    return std::find(BRANDS.begin(), BRANDS.end(), brand) != BRANDS.end();
  };
  if (known(8)) return true;
  // Compatible brands start at 16; the minor version at 12 is not a brand and is skipped.
  for (std::size_t at = 16; at + 4 <= box; at += 4) {
    if (known(at)) return true;
  }
  return false;
}

}  // namespace

std::optional<Format> detect_format(std::span<const std::uint8_t> data) {
  using namespace std::string_view_literals;
  if (starts_with(data, "\xFF\xD8\xFF"sv)) return Format::jpeg;
  if (starts_with(data, "\x89PNG\r\n\x1A\n"sv)) return Format::png;
  // The sv suffix keeps the embedded zero bytes: as a plain C string, "MM\0*" would shrink to
  // "MM".
  if (starts_with(data, "II*\0"sv) || starts_with(data, "MM\0*"sv) ||
      starts_with(data, "II+\0"sv) || starts_with(data, "MM\0+"sv)) {
    return Format::tiff;
  }
  if (starts_with(data, "BM"sv) && data.size() >= 26) return Format::bmp;
  if (is_heif(data)) return Format::heif;
  return std::nullopt;
}

std::string_view format_name(Format format) {
  switch (format) {
    case Format::jpeg:
      return "JPEG";
    case Format::png:
      return "PNG";
    case Format::tiff:
      return "TIFF";
    case Format::bmp:
      return "BMP";
    case Format::heif:
      return "HEIC";
  }
  return "?";
}

Status read_pictures(Format format, std::span<const std::uint8_t> data, const PictureSink& sink) {
  switch (format) {
    case Format::jpeg:
      return read_jpeg(data, sink);
    case Format::png:
      return read_png(data, sink);
    case Format::tiff:
      return read_tiff(data, sink);
    case Format::bmp:
      return read_bmp(data, sink);
    case Format::heif:
      return read_heif(data, sink);
  }
  // Reached only when format holds a value outside the cases above.
  return Error("不是可识别的图片格式");
}

}  // namespace orvane::image_to_pdf
