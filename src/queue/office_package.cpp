/*
 * Adds up the uncompressed sizes that a ZIP-based Office file declares in its central directory
 * and refuses the file when the total is over the limit, without unpacking anything. The directory
 * is located from the end of the file and then walked entry by entry through a buffered reader,
 * with the zip64 records consulted for values too large for the plain fields. A file that cannot
 * be read as a ZIP has no total and passes the check, so documents in other formats still reach
 * the converters.
 */
#include "queue/office_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace orvane::queue {
namespace {

constexpr std::uint32_t CENTRAL_HEADER = 0x02014b50;
constexpr std::uint32_t END_OF_DIRECTORY = 0x06054b50;
constexpr std::uint32_t ZIP64_END_LOCATOR = 0x07064b50;
constexpr std::uint32_t ZIP64_END_OF_DIRECTORY = 0x06064b50;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
// These sizes cover only the fixed part of each record; names, extra fields and comments follow it
// with lengths of their own.
constexpr std::size_t END_RECORD_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_RECORD_SIZE = 56;
constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::size_t MAX_COMMENT = 0xFFFF;
// A 32-bit field with all bits set holds no value itself but says that the real one is in the
// zip64 data.
constexpr std::uint32_t IN_ZIP64_EXTRA = 0xFFFFFFFF;

// ZIP numbers are little-endian. Reading them byte by byte works at any alignment and on any host:
// the bytes 50 4B 01 02 give 0x02014b50.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
  // The upper half is widened before the shift, because a 16-bit value promotes to int and 0xFFFF
  // shifted by 16 would not fit.
  return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

// Owns the descriptor, so copying is disabled to prevent a second close. A file that cannot be
// opened or is not a regular file keeps size 0, which makes each non-empty read fail; callers need
// no separate check after opening.
class File {
 public:
  explicit File(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<std::uint64_t>(st.st_size);
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::uint64_t size() const { return size_; }

  // Fills `out` from `offset`; false when the file ends first or cannot be read.
  bool read_at(std::uint64_t offset, std::span<unsigned char> out) const {
    // Offsets come from the file and may be huge. Comparing by subtraction, after the check that
    // offset is within the size, avoids a sum that could wrap around.
    if (fd_ < 0 || offset > size_ || out.size() > size_ - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero means that the file became shorter after its size was taken; going on would loop
      // forever.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

// Where the central directory lies: its offset and its size.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The end record nearest the end of the file (a comment may follow it), and
// the zip64 end record when the plain one defers to it.
std::optional<Directory> find_directory(const File& file) {
  // The comment length is a 16-bit field, so the end record starts within the last 22 + 65535 =
  // 65557 bytes, and no more has to be searched.
  const std::uint64_t tail = std::min<std::uint64_t>(file.size(), END_RECORD_SIZE + MAX_COMMENT);
  if (tail < END_RECORD_SIZE) return std::nullopt;
  const std::uint64_t tail_start = file.size() - tail;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(tail));
  if (!file.read_at(tail_start, bytes)) return std::nullopt;
  // The test comes before the decrement, so `at` starts at the last place where a whole record
  // fits and still reaches 0 without wrapping. A tail of just 22 bytes gives one pass, with `at`
  // 0.
  for (std::size_t at = bytes.size() - END_RECORD_SIZE + 1; at-- > 0;) {
    const unsigned char* end = bytes.data() + at;
    if (u32(end) != END_OF_DIRECTORY) continue;
    Directory found{u32(end + 16), u32(end + 12)};
    const bool zip64 =
        u16(end + 10) == 0xFFFF || found.size == IN_ZIP64_EXTRA || found.offset == IN_ZIP64_EXTRA;
    if (zip64) {
      // The locator lies directly before the end record and may begin ahead of the bytes already
      // loaded, so it is read from the file by absolute position.
      const std::uint64_t end_at = tail_start + at;
      std::array<unsigned char, ZIP64_LOCATOR_SIZE> locator{};
      if (end_at < locator.size() || !file.read_at(end_at - locator.size(), locator) ||
          u32(locator.data()) != ZIP64_END_LOCATOR) {
        return std::nullopt;
      }
      std::array<unsigned char, ZIP64_END_RECORD_SIZE> record{};
      // The locator's field at byte 8 is the absolute offset of the zip64 end record; read_at
      // rejects one that points outside the file.
      if (!file.read_at(u64(locator.data() + 8), record) ||
          u32(record.data()) != ZIP64_END_OF_DIRECTORY) {
        return std::nullopt;
      }
      found = {u64(record.data() + 48), u64(record.data() + 40)};
    }
    // After this check offset + size cannot overflow, which DirectoryReader relies on when it
    // computes its end.
    if (found.offset > file.size() || found.size > file.size() - found.offset) {
      return std::nullopt;
    }
    return found;
  }
  return std::nullopt;
}

// The central directory read front to back through a buffer of its own.
class DirectoryReader {
 public:
  // The file is held by reference and must outlive the reader.
  DirectoryReader(const File& file, Directory directory)
      : file_(file), position_(directory.offset), end_(directory.offset + directory.size) {}

  bool at_end() const { return position_ == end_; }

  // The next `count` bytes (valid until the next call), or none past the
  // directory's end.
  std::optional<std::span<const unsigned char>> take(std::size_t count) {
    // position_ never passes end_, so the difference cannot wrap.
    if (count > end_ - position_) return std::nullopt;
    // Refills when the piece is not wholly in the buffer. With 65536 bytes loaded from position 0,
    // a 46-byte header at 65530 would end at 65576, so the buffer is loaded again from 65530.
    if (position_ < buffer_start_ || position_ + count > buffer_start_ + buffer_.size()) {
      const std::uint64_t wanted = std::max<std::uint64_t>(count, BUFFER_SIZE);
      buffer_.resize(static_cast<std::size_t>(std::min(wanted, end_ - position_)));
      buffer_start_ = position_;
      if (!file_.read_at(buffer_start_, buffer_)) return std::nullopt;
    }
    const auto piece = std::span<const unsigned char>(buffer_).subspan(
        static_cast<std::size_t>(position_ - buffer_start_), count);
    position_ += count;
    return piece;
  }

 private:
  static constexpr std::uint64_t BUFFER_SIZE = 64 * 1024;
  const File& file_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::uint64_t buffer_start_ = 0;
  std::vector<unsigned char> buffer_;
};

// The uncompressed size in an entry's zip64 extra field: the field's first
// value, present because the header's own size says so.
std::optional<std::uint64_t> zip64_size(std::span<const unsigned char> extra) {
  // Each field is a two-byte id, a two-byte length and that many bytes of data. Fewer than four
  // bytes left over cannot hold another field and are ignored.
  while (extra.size() >= 4) {
    const std::uint16_t id = u16(extra.data());
    const std::size_t length = u16(extra.data() + 2);
    // Checked before the data is read or skipped, as a longer length would run past the span.
    if (length > extra.size() - 4) return std::nullopt;
    if (id == ZIP64_EXTRA) {
      if (length < 8) return std::nullopt;
      return u64(extra.data() + 4);
    }
    extra = extra.subspan(4 + length);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> declared_package_content(const std::filesystem::path& path) {
  const File file(path);
  std::array<unsigned char, 4> magic{};
  // A ZIP with entries normally begins with a local file header, "PK" and the bytes 3 and 4. An
  // archive without entries starts with its end record and gives none here.
  if (!file.read_at(0, magic) || u32(magic.data()) != 0x04034b50) return std::nullopt;
  const auto directory = find_directory(file);
  if (!directory) return std::nullopt;
  DirectoryReader reader(file, *directory);
  std::uint64_t total = 0;
  while (!reader.at_end()) {
    const auto header = reader.take(CENTRAL_HEADER_SIZE);
    if (!header || u32(header->data()) != CENTRAL_HEADER) return std::nullopt;
    // (The header's span is read before the next take replaces it.)
    std::uint64_t size = u32(header->data() + 24);
    const std::size_t name_length = u16(header->data() + 28);
    const std::size_t extra_length = u16(header->data() + 30);
    const std::size_t comment_length = u16(header->data() + 32);
    // Name, extra field and comment follow the header in this order. The unused ones must be taken
    // too, or the next header would be read from the wrong place.
    if (!reader.take(name_length)) return std::nullopt;
    const auto extra = reader.take(extra_length);
    if (!extra) return std::nullopt;
    if (size == IN_ZIP64_EXTRA) {
      const auto wide = zip64_size(*extra);
      if (!wide) return std::nullopt;
      size = *wide;
    }
    if (!reader.take(comment_length)) return std::nullopt;
    // The sum stops at the largest value and does not wrap, so a total that overflows still counts
    // as too large.
    total = size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + size;
  }
  return total;
}

Status check_office_package(const std::filesystem::path& path) {
  const auto content = declared_package_content(path);
  // A total equal to the limit passes.
  if (content && *content > MAX_OFFICE_PACKAGE_CONTENT) {
    return Error(std::string(OFFICE_CONTENT_TOO_LARGE));
  }
  return {};
}

}  // namespace orvane::queue
