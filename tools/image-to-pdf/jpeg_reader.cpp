// JPEG: the file is embedded unchanged (DCTDecode). libjpeg reads the header
// and decodes the picture at 1/8 scale once, so that a file whose structure is
// broken, or that is cut short, is refused here instead of failing at the printer.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include "exif.hpp"
#include "readers.hpp"

namespace orvane::image_to_pdf {
namespace {

// The coefficients of a progressive JPEG of up to some 170 megapixels (a
// baseline one needs a few rows only); within the tool's memory cap with the
// file beside them.
constexpr long JPEG_MEMORY_LIMIT = 1l << 30;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool decoding;        // set while the picture data is decoded
  bool ended;           // the data ended before the file's end marker
  bool truncated;       // the data ended before the last row
  bool too_many_scans;  // the decoder was stopped at MAX_JPEG_SCANS
};

// The library's own words are English: the complaint says why in ours
// where it can (a file cut short), else nothing more than that it is damaged.
[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  const bool cut_short = err->ended || code == JERR_INPUT_EOF || code == JERR_INPUT_EMPTY;
  std::snprintf(err->message, sizeof err->message, "%s",
                cut_short ? std::string(PICTURE_CUT_SHORT).c_str() : "");
  std::longjmp(err->jump, 1);
}

// Warnings (extraneous bytes, corrupt data that decodes anyway, a missing end
// marker) are tolerated silently, as picture viewers do: standard error
// carries only the one-line complaint. Picture data that stops before the last
// row, however, is a file cut short.
void on_message(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->ended = true;
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF && err->decoding) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->output_scanline < d->output_height) err->truncated = true;
  }
}

void on_output_message(j_common_ptr) {}

// libjpeg calls this between rows of every scan it reads: a file of more
// scans than any encoder writes is stopped before it costs a walk over the
// picture for each, as libjpeg-turbo advises against such files. It leaves
// the library as an error does.
void on_progress(j_common_ptr cinfo) {
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= MAX_JPEG_SCANS) return;
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->too_many_scans = true;
  std::longjmp(err->jump, 1);
}

struct Header {
  JDIMENSION width;
  JDIMENSION height;
  int components;
  J_COLOR_SPACE color_space;
  bool adobe;
  bool jfif;
  UINT8 density_unit;
  UINT16 x_density;
  UINT16 y_density;
  int orientation;
};

int find_orientation(j_decompress_ptr cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      return exif_orientation({m->data + 6, m->data_length - 6});
    }
  }
  return 1;
}

// Only plain C objects live in the two functions below: libjpeg leaves them by
// longjmp on an error.
bool read_header(j_decompress_ptr cinfo, ErrorManager* err, jpeg_progress_mgr* progress,
                 std::span<const std::uint8_t> data, Header* out) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  cinfo->progress = progress;
  cinfo->mem->max_memory_to_use = JPEG_MEMORY_LIMIT;
  jpeg_mem_src(cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(err->message, sizeof err->message, "文件里没有图片");
    return false;
  }
  out->width = cinfo->image_width;
  out->height = cinfo->image_height;
  out->components = cinfo->num_components;
  out->color_space = cinfo->jpeg_color_space;
  out->adobe = cinfo->saw_Adobe_marker != 0;
  out->jfif = cinfo->saw_JFIF_marker != 0;
  out->density_unit = cinfo->density_unit;
  out->x_density = cinfo->X_density;
  out->y_density = cinfo->Y_density;
  out->orientation = find_orientation(cinfo);
  return true;
}

bool decode_small(j_decompress_ptr cinfo, ErrorManager* err) {
  if (setjmp(err->jump)) return false;
  cinfo->scale_num = 1;
  cinfo->scale_denom = 8;
  cinfo->dct_method = JDCT_IFAST;
  cinfo->do_fancy_upsampling = FALSE;
  cinfo->do_block_smoothing = FALSE;
  err->decoding = true;
  if (!jpeg_start_decompress(cinfo)) return false;
  const JDIMENSION stride = cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components);
  JSAMPARRAY row =
      (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, stride, 1);
  while (cinfo->output_scanline < cinfo->output_height && !err->truncated) {
    if (jpeg_read_scanlines(cinfo, row, 1) != 1) break;
  }
  if (err->truncated || cinfo->output_scanline < cinfo->output_height) {
    std::snprintf(err->message, sizeof err->message, "%s", std::string(PICTURE_CUT_SHORT).c_str());
    return false;
  }
  return true;
}

class Decompressor {
 public:
  Decompressor() {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    std::memset(&err_, 0, sizeof err_);
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = on_error;
    err_.pub.emit_message = on_message;
    err_.pub.output_message = on_output_message;
    std::memset(&progress_, 0, sizeof progress_);
    progress_.progress_monitor = on_progress;
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo_); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct* cinfo() { return &cinfo_; }
  ErrorManager* err() { return &err_; }
  jpeg_progress_mgr* progress() { return &progress_; }

 private:
  jpeg_decompress_struct cinfo_;
  ErrorManager err_;
  jpeg_progress_mgr progress_;
};

Error too_many_scans() {
  return Error("JPEG 图片的渐进式扫描层数太多，无法打印（最多支持 " +
               std::to_string(MAX_JPEG_SCANS) + " 层）");
}

}  // namespace

Status read_jpeg(std::span<const std::uint8_t> data, const PictureSink& sink) {
  Decompressor d;
  Header h{};
  if (!read_header(d.cinfo(), d.err(), d.progress(), data, &h)) {
    return damaged_picture("JPEG", d.err()->message);
  }
  // Embedded as it is: only the check below decodes it, at an eighth of its size.
  ORVANE_CHECK(check_picture_pixels(h.width, h.height));

  Picture p;
  p.width = h.width;
  p.height = h.height;
  p.orientation = h.orientation;
  p.jpeg = data;
  switch (h.components) {
    case 1:
      p.color = ColorSpace::gray;
      break;
    case 3:
      p.color = ColorSpace::rgb;
      p.jpeg_rgb_untransformed = h.color_space == JCS_RGB;
      break;
    case 4:
      p.color = ColorSpace::cmyk;
      p.jpeg_inverted_cmyk = h.adobe;
      break;
    default:
      return damaged_picture("JPEG", "不支持 " + std::to_string(h.components) + " 个颜色通道");
  }
  if (h.jfif && h.density_unit == 1) {
    p.dpi_x = sane_dpi(h.x_density);
    p.dpi_y = sane_dpi(h.y_density);
  } else if (h.jfif && h.density_unit == 2) {
    p.dpi_x = sane_dpi(h.x_density * 2.54);
    p.dpi_y = sane_dpi(h.y_density * 2.54);
  }

  if (!decode_small(d.cinfo(), d.err())) {
    if (d.err()->too_many_scans) return too_many_scans();
    return damaged_picture("JPEG", d.err()->message);
  }
  return sink(std::move(p));
}

}  // namespace orvane::image_to_pdf
