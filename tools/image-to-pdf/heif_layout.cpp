// Reads only what bounds the decoder's work: the items of the "meta" box (types, declared
// sizes, data locations, derivations) and the picture size named by each HEVC sequence
// parameter set, in the item's configuration box or in its coded data.
#include "heif_layout.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::image_to_pdf {
namespace {

// The parameter type admits only four-character literals plus their terminator. "meta" becomes
// 0x6D657461, the same value that a big-endian four-byte read gives, so the two compare directly.
constexpr std::uint32_t fourcc(const char (&text)[5]) {
  return (std::uint32_t(std::uint8_t(text[0])) << 24) |
         (std::uint32_t(std::uint8_t(text[1])) << 16) |
         (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

// Big-endian fields of a byte range; a read past the end marks the reader failed and gives 0.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  bool ok() const { return ok_; }
  // pos_ never passes the end, so this subtraction cannot wrap.
  std::size_t left() const { return data_.size() - pos_; }

  std::uint64_t uint(std::size_t bytes) {
    // Asking for 0 bytes succeeds and gives 0, which is how fields of declared width 0 are read.
    // Widths above 8, which a four-bit size field can name, count as failure.
    if (bytes > 8 || left() < bytes) {
      ok_ = false;
      // Moving to the end makes loops that test left() stop, and ok_ is never set back, so one
      // check after several reads covers them all.
      pos_ = data_.size();
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | data_[pos_ + i];
    pos_ += bytes;
    return value;
  }
  std::span<const std::uint8_t> take(std::uint64_t bytes) {
    // Compared in 64 bits before the narrowing casts below, so a huge length is refused rather
    // than truncated.
    if (left() < bytes) {
      ok_ = false;
      pos_ = data_.size();
      return {};
    }
    const auto out = data_.subspan(pos_, static_cast<std::size_t>(bytes));
    pos_ += static_cast<std::size_t>(bytes);
    return out;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The body excludes the header and is a view into the caller's bytes, which must outlive the box.
struct Box {
  std::uint32_t type = 0;
  std::span<const std::uint8_t> body;
};

// The boxes of `data` in order, up to the first that does not fit.
std::vector<Box> read_boxes(std::span<const std::uint8_t> data) {
  std::vector<Box> boxes;
  Reader in(data);
  while (in.left() >= 8) {
    std::uint64_t size = in.uint(4);
    const auto type = static_cast<std::uint32_t>(in.uint(4));
    std::uint64_t header = 8;
    // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes long.
    if (size == 1) {
      size = in.uint(8);
      header = 16;
    } else if (size == 0) {
      // A size of 0 means the box runs to the end. The header is added because the stored size
      // includes it and is subtracted again below.
      size = in.left() + header;
    }
    // The test against the header comes before the subtraction: a size of 4 with a header of 8
    // would otherwise wrap to a huge number.
    if (!in.ok() || size < header || size - header > in.left()) break;
    boxes.push_back({type, in.take(size - header)});
  }
  return boxes;
}

// Gives the first match, or null. The pointer refers into the vector, which must stay alive and
// unchanged while it is used.
const Box* find_box(const std::vector<Box>& boxes, std::uint32_t type) {
  const auto found =
      std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == type; });
  return found == boxes.end() ? nullptr : &*found;
}

struct Size {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t area() const { return width * height; }
};

// Exponential-Golomb and plain bit fields of an HEVC parameter set, emulation prevention
// bytes already removed.
class BitReader {
 public:
  explicit BitReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool ok() const { return ok_; }
  std::uint64_t bits(int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= bytes_.size() * 8) {
        ok_ = false;
        return 0;
      }
      // Bits come most significant first: position 10 is in byte 1, shifted right by 5. Fields
      // wider than 64 bits can be skipped this way, since the upper bits just fall out of the
      // value.
      value = (value << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return value;
  }
  // Counts the zeros before the first 1 bit, then reads that many more bits: 00101 has two zeros
  // and the suffix 01, giving (4 - 1) + 1 = 4.
  std::uint64_t golomb() {
    int zeros = 0;
    while (ok_ && bits(1) == 0) {
      // The limit keeps the shift below within 64 bits and ends the loop on a long run of zeros.
      if (++zeros > 32) ok_ = false;
    }
    if (!ok_) return 0;
    return ((std::uint64_t{1} << zeros) - 1) + bits(zeros);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

constexpr unsigned HEVC_SPS = 33;

// The picture size of an HEVC sequence parameter set (with its two-byte NAL header).
std::optional<Size> sps_size(std::span<const std::uint8_t> nal) {
  // The unit type is the six bits after the top one: a first byte of 0x42 gives 33.
  if (nal.size() < 3 || ((nal[0] >> 1) & 0x3F) != HEVC_SPS) return std::nullopt;
  std::vector<std::uint8_t> raw;
  raw.reserve(std::min<std::size_t>(nal.size(), 256));
  int zeros = 0;
  // Only the start of the set is needed, so at most 256 bytes are kept. A size that would lie
  // beyond them makes the bit reader fail, and the result is empty.
  for (std::size_t i = 2; i < nal.size() && raw.size() < 256; ++i) {
    // A 3 after two zeros is an inserted byte, not data: 00 00 03 01 is read as 00 00 01. Left in,
    // it would shift every later field.
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    raw.push_back(nal[i]);
  }
  BitReader in(std::move(raw));
  in.bits(4);  // video parameter set id
  const auto sub_layers = static_cast<int>(in.bits(3));
  in.bits(1);
  in.bits(96);  // general profile, tier and level
  // All the presence flags come before the sub-layer data they describe, so they are collected
  // first.
  std::vector<std::pair<bool, bool>> present(static_cast<std::size_t>(sub_layers));
  for (auto& [profile, level] : present) {
    profile = in.bits(1) != 0;
    level = in.bits(1) != 0;
  }
  // Pads the flags to eight pairs when there are any: two sub-layers use 4 bits and 12 more are
  // skipped.
  if (sub_layers > 0) in.bits(2 * (8 - sub_layers));
  for (const auto& [profile, level] : present) {
    if (profile) in.bits(88);
    if (level) in.bits(8);
  }
  in.golomb();                       // sequence parameter set id
  if (in.golomb() == 3) in.bits(1);  // chroma format, separate colour planes
  Size size;
  // This is the size before the cropping window is applied, so it can exceed the visible picture:
  // 1080 rows may be coded as 1088.
  size.width = in.golomb();
  size.height = in.golomb();
  if (!in.ok()) return std::nullopt;
  return size;
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Put together from several boxes that share the item's id. Any of them may create the entry, so a
// type of 0 means that no type was read for it.
struct Item {
  std::uint32_t type = 0;
  std::optional<Size> declared;  // "ispe"
  std::optional<Size> coded;     // the largest picture its parameter sets name
  int nal_length_bytes = 4;      // of its coded data, from "hvcC"
  int construction = 0;          // 0: extents in the file, 1: in "idat"
  std::vector<Extent> extents;
  std::vector<std::uint32_t> derived_from;  // "dimg" references, in order, repeats kept
};

// Parameter sets of one item may name different sizes: the widest and the tallest count.
void note_coded(Item& item, const Size& size) {
  // Width and height grow separately: 4000×100 and 100×3000 together give 4000×3000.
  if (!item.coded) item.coded = Size{};
  item.coded->width = std::max(item.coded->width, size.width);
  item.coded->height = std::max(item.coded->height, size.height);
}

void read_item_types(const Box& iinf, std::map<std::uint32_t, Item>& items) {
  Reader in(iinf.body);
  const auto version = in.uint(1);
  in.uint(3);
  // The count itself is not used, but reading it proves that the body is long enough for the
  // subspan below: 4 + 2 bytes in version 0, 4 + 4 otherwise.
  in.uint(version == 0 ? 2 : 4);
  if (!in.ok()) return;
  for (const Box& infe : read_boxes(iinf.body.subspan(version == 0 ? 6 : 8))) {
    if (infe.type != fourcc("infe")) continue;
    Reader entry(infe.body);
    const auto entry_version = entry.uint(1);
    entry.uint(3);
    // Entries before version 2 carry no four-character item type.
    if (entry_version < 2) continue;
    const auto id = static_cast<std::uint32_t>(entry.uint(entry_version == 2 ? 2 : 4));
    entry.uint(2);  // protection index
    const auto type = static_cast<std::uint32_t>(entry.uint(4));
    if (entry.ok()) items[id].type = type;
  }
}

void read_locations(const Box& iloc, std::map<std::uint32_t, Item>& items) {
  Reader in(iloc.body);
  const auto version = in.uint(1);
  in.uint(3);
  const auto sizes = in.uint(2);
  // Each field width is a four-bit number: 0x4440 means offsets, lengths and bases of 4 bytes and
  // no index.
  const auto offset_size = static_cast<std::size_t>((sizes >> 12) & 0xF);
  const auto length_size = static_cast<std::size_t>((sizes >> 8) & 0xF);
  const auto base_size = static_cast<std::size_t>((sizes >> 4) & 0xF);
  const auto index_size = version >= 1 ? static_cast<std::size_t>(sizes & 0xF) : 0;
  const auto count = in.uint(version < 2 ? 2 : 4);
  // The count comes from the file. Each round reads at least an id, so a false count ends when the
  // data does.
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    const auto id = static_cast<std::uint32_t>(in.uint(version < 2 ? 2 : 4));
    const int construction = version >= 1 ? static_cast<int>(in.uint(2) & 0xF) : 0;
    in.uint(2);  // data reference
    const auto base = in.uint(base_size);
    const auto extent_count = in.uint(2);
    std::vector<Extent> extents;
    for (std::uint64_t e = 0; e < extent_count && in.ok(); ++e) {
      in.uint(index_size);
      Extent extent;
      extent.offset = base + in.uint(offset_size);
      extent.length = in.uint(length_size);
      extents.push_back(extent);
    }
    // A location cut short is dropped, while the items stored before it remain.
    if (!in.ok()) return;
    Item& item = items[id];
    item.construction = construction;
    item.extents = std::move(extents);
  }
}

void read_references(const Box& iref, std::map<std::uint32_t, Item>& items) {
  Reader head(iref.body);
  const auto version = head.uint(1);
  // Needed before the subspan below, which requires at least 4 bytes.
  if (iref.body.size() < 4) return;
  const std::size_t id_size = version == 0 ? 2 : 4;
  for (const Box& reference : read_boxes(iref.body.subspan(4))) {
    if (reference.type != fourcc("dimg")) continue;
    Reader in(reference.body);
    const auto from = static_cast<std::uint32_t>(in.uint(id_size));
    const auto count = in.uint(2);
    std::vector<std::uint32_t> to;
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
      to.push_back(static_cast<std::uint32_t>(in.uint(id_size)));
    }
    if (in.ok()) items[from].derived_from = std::move(to);
  }
}

// Takes two things from the decoder configuration: the width of the length prefixes that
// read_coded_data needs, and the sizes in the parameter sets stored here.
void read_hevc_configuration(const Box& hvcc, Item& item) {
  Reader in(hvcc.body);
  in.take(21);
  // The low two bits hold the width minus one, so 0xFF gives 4 bytes.
  item.nal_length_bytes = static_cast<int>(in.uint(1) & 3) + 1;
  const auto arrays = in.uint(1);
  for (std::uint64_t a = 0; a < arrays && in.ok(); ++a) {
    in.uint(1);  // NAL unit type of the array
    const auto count = in.uint(2);
    for (std::uint64_t n = 0; n < count && in.ok(); ++n) {
      // When the data runs out, take gives an empty span, which sps_size rejects as too short.
      if (const auto size = sps_size(in.take(in.uint(2)))) note_coded(item, *size);
    }
  }
}

// Properties are stored once in "ipco" and shared; "ipma" lists for each item the positions of
// those that apply to it.
void read_properties(const Box& iprp, std::map<std::uint32_t, Item>& items) {
  const auto children = read_boxes(iprp.body);
  const Box* ipco = find_box(children, fourcc("ipco"));
  const Box* ipma = find_box(children, fourcc("ipma"));
  if (ipco == nullptr || ipma == nullptr) return;
  const auto properties = read_boxes(ipco->body);
  Reader in(ipma->body);
  const auto version = in.uint(1);
  const auto flags = in.uint(3);
  const auto count = in.uint(4);
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    const auto id = static_cast<std::uint32_t>(in.uint(version < 1 ? 2 : 4));
    const auto associations = in.uint(1);
    for (std::uint64_t a = 0; a < associations && in.ok(); ++a) {
      // The top bit is a flag, not part of the index: 0x83 in the one-byte form means property 3.
      const auto index = (flags & 1) != 0 ? in.uint(2) & 0x7FFF : in.uint(1) & 0x7F;
      // Indexes start at 1 and 0 stands for no property, so it has to be excluded before 1 is
      // subtracted.
      if (!in.ok() || index == 0 || index > properties.size()) continue;
      const Box& property = properties[index - 1];
      Item& item = items[id];
      if (property.type == fourcc("ispe")) {
        Reader ispe(property.body);
        ispe.uint(4);
        Size size;
        size.width = ispe.uint(4);
        size.height = ispe.uint(4);
        if (ispe.ok()) item.declared = size;
      } else if (property.type == fourcc("hvcC")) {
        read_hevc_configuration(property, item);
      }
    }
  }
}

// The bytes of one extent of the item's data, when they lie within the file (or its "idat").
std::optional<std::span<const std::uint8_t>> extent_bytes(const Item& item, const Extent& extent,
                                                          std::span<const std::uint8_t> file,
                                                          std::span<const std::uint8_t> idat) {
  // Other construction methods do not address the file or "idat" directly, so their bytes are not
  // looked up.
  if (item.construction > 1) return std::nullopt;
  const auto source = item.construction == 0 ? file : idat;
  // The offset is tested first so that the subtraction cannot wrap. With 100 bytes and offset 90,
  // a length of 20 is refused and a length of 0 gives the last 10.
  if (extent.offset > source.size() || extent.length > source.size() - extent.offset) {
    return std::nullopt;
  }
  // A length of 0 means "to the end of the source".
  const auto length = extent.length == 0 ? source.size() - extent.offset : extent.length;
  return source.subspan(static_cast<std::size_t>(extent.offset), static_cast<std::size_t>(length));
}

// Joins the extents into one copy, because a field may be split between two of them. A single
// extent out of range leaves no result.
std::optional<std::vector<std::uint8_t>> item_data(const Item& item,
                                                   std::span<const std::uint8_t> file,
                                                   std::span<const std::uint8_t> idat) {
  std::vector<std::uint8_t> out;
  for (const Extent& extent : item.extents) {
    const auto piece = extent_bytes(item, extent, file, idat);
    if (!piece) return std::nullopt;
    out.insert(out.end(), piece->begin(), piece->end());
  }
  return out;
}

// Parameter sets sent within the coded data count as well.
void read_coded_data(Item& item, std::span<const std::uint8_t> file,
                     std::span<const std::uint8_t> idat) {
  for (const Extent& extent : item.extents) {
    const auto piece = extent_bytes(item, extent, file, idat);
    if (!piece) return;
    Reader in(*piece);
    while (in.left() > 0 && in.ok()) {
      // The prefix width comes from "hvcC", so read_properties must have run for this item. It is
      // at least one byte, so even an empty unit moves the loop forward.
      const auto nal = in.take(in.uint(static_cast<std::size_t>(item.nal_length_bytes)));
      if (!in.ok()) break;
      if (const auto coded = sps_size(nal)) note_coded(item, *coded);
    }
  }
}

// The canvas size of a grid or overlay.
std::optional<Size> canvas_size(const Item& item, std::span<const std::uint8_t> file,
                                std::span<const std::uint8_t> idat) {
  const auto data = item_data(item, file, idat);
  if (!data) return std::nullopt;
  Reader in(*data);
  in.uint(1);  // version
  const auto flags = in.uint(1);
  if (item.type == fourcc("grid")) {
    in.uint(2);  // rows and columns
  } else {
    in.uint(8);  // fill colour
  }
  // Bit 0 of the flags selects four-byte fields. A grid starting 00 00 01 01 0F C0 0B D0 uses
  // two-byte ones and gives 4032×3024.
  const std::size_t field = (flags & 1) != 0 ? 4 : 2;
  Size size;
  size.width = in.uint(field);
  size.height = in.uint(field);
  if (!in.ok()) return std::nullopt;
  return size;
}

// Whether `size` fits within `declared` grown by `padding` each way, either way round: some
// writers declare the size of the turned picture.
bool fits(const Size& size, const Size& declared, std::uint64_t padding) {
  // Sorting the sides makes the comparison independent of rotation: 3024×4032 fits a declared
  // 4032×3024 even with a padding of 0.
  const auto [small, large] = std::minmax(size.width, size.height);
  const auto [declared_small, declared_large] = std::minmax(declared.width, declared.height);
  return small <= declared_small + padding && large <= declared_large + padding;
}

Error out_of_proportion(std::string_view what, const Size& coded, const Size& declared) {
  return damaged_picture("HEIC", std::string(what) + " " + std::to_string(coded.width) + "×" +
                                     std::to_string(coded.height) + " 超出声明的 " +
                                     std::to_string(declared.width) + "×" +
                                     std::to_string(declared.height));
}

}  // namespace

// Collects the items from the boxes, then checks them in two passes: first each coded picture
// against its declared size, then each canvas against its declared size and its tiles. A file
// without a readable "meta" box passes.
Status check_heif_layout(std::span<const std::uint8_t> data) {
  const auto top = read_boxes(data);
  const Box* meta = find_box(top, fourcc("meta"));
  if (meta == nullptr || meta->body.size() < 4) return {};
  // "meta" starts with four bytes of version and flags before its child boxes.
  const auto boxes = read_boxes(meta->body.subspan(4));
  std::map<std::uint32_t, Item> items;
  if (const Box* iinf = find_box(boxes, fourcc("iinf"))) read_item_types(*iinf, items);
  if (const Box* iloc = find_box(boxes, fourcc("iloc"))) read_locations(*iloc, items);
  if (const Box* iref = find_box(boxes, fourcc("iref"))) read_references(*iref, items);
  if (const Box* iprp = find_box(boxes, fourcc("iprp"))) read_properties(*iprp, items);
  const Box* idat = find_box(boxes, fourcc("idat"));
  const auto idat_body = idat != nullptr ? idat->body : std::span<const std::uint8_t>();

  // This pass must finish before the next one, which adds up coded sizes of tiles that may have
  // any id.
  for (auto& [id, item] : items) {
    if (item.type == fourcc("hvc1")) read_coded_data(item, data, idat_body);
    // Other item types get this far too if their "hvcC" property named a size.
    if (!item.coded) continue;
    ORVANE_CHECK(check_picture_size(item.coded->width, item.coded->height, 4));
    // Coding adds whole blocks, so 1920×1088 is accepted for a declared 1920×1080.
    if (item.declared && !fits(*item.coded, *item.declared, HEIF_CODING_PADDING)) {
      return out_of_proportion("编码的图片", *item.coded, *item.declared);
    }
  }

  for (const auto& [id, item] : items) {
    if (item.type != fourcc("grid") && item.type != fourcc("iovl")) continue;
    const auto canvas = canvas_size(item, data, idat_body);
    if (!canvas) continue;
    ORVANE_CHECK(check_picture_size(canvas->width, canvas->height, 4));
    // A canvas is not coded in blocks, so it gets no padding.
    if (item.declared && !fits(*canvas, *item.declared, 0)) {
      return out_of_proportion("画布", *canvas, *item.declared);
    }
    std::uint64_t tiles = 0;
    // A tile referenced several times counts each time.
    for (const auto tile_id : item.derived_from) {
      const auto tile = items.find(tile_id);
      if (tile == items.end()) continue;
      const auto& t = tile->second;
      // The larger area counts, so a small declared size cannot hide a large coded one, and a tile
      // with no known size adds nothing.
      tiles += std::max(t.declared ? t.declared->area() : 0, t.coded ? t.coded->area() : 0);
      // Tested after each tile, so the sum stops at the first excess. A 4032×3024 canvas allows
      // 28,385,536 pixels; 48 tiles of 512×512 make 12,582,912 and pass.
      if (tiles > 2 * canvas->area() + HEIF_TILE_SLACK_PIXELS) {
        return damaged_picture("HEIC", "图块的像素远多于画布 " + std::to_string(canvas->width) +
                                           "×" + std::to_string(canvas->height) + " 所能容纳的");
      }
    }
  }
  return {};
}

}  // namespace orvane::image_to_pdf
