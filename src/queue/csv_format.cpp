#include "queue/csv_format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "queue/file_names.hpp"

namespace orvane::queue {
namespace {

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";
constexpr std::string_view UTF16_LE_MARK = "\xFF\xFE";
constexpr std::string_view UTF16_BE_MARK = "\xFE\xFF";

// In the order that breaks a tie.
constexpr std::array<char, 3> SEPARATORS = {',', ';', '\t'};

// LibreOffice's numbers for the encodings (rtl_TextEncoding): UTF-16 with
// either byte order mark is "Unicode".
constexpr int LIBREOFFICE_UTF8 = 76;
constexpr int LIBREOFFICE_UTF16 = 65535;
constexpr int LIBREOFFICE_GB18030 = 85;

// LibreOffice's spreadsheet import of text files.
constexpr std::string_view LIBREOFFICE_CSV_FILTER = "Text - txt - csv (StarCalc)";

unsigned byte_at(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

// The sample without a character that its cut left incomplete.
std::string_view without_cut_utf8_character(std::string_view sample) {
  // The last byte that is no continuation byte starts the last character.
  std::size_t start = sample.size();
  while (start > 0 && sample.size() - start < 3 && (byte_at(sample, start - 1) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return sample;
  const unsigned lead = byte_at(sample, start - 1);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (sample.size() - (start - 1) < length) sample.remove_suffix(sample.size() - (start - 1));
  return sample;
}

bool is_utf8(std::string_view sample, bool whole_file) {
  return is_valid_utf8(whole_file ? sample : without_cut_utf8_character(sample));
}

// GB18030's byte rules: ASCII; a lead byte 0x81-0xFE followed by 0x40-0x7E or
// 0x80-0xFE; or lead, digit, lead, digit. A sequence cut by the sample's end
// is no fault.
bool is_gb18030(std::string_view sample, bool whole_file) {
  const auto is_lead = [](unsigned b) { return b >= 0x81 && b <= 0xFE; };
  const auto is_digit = [](unsigned b) { return b >= 0x30 && b <= 0x39; };
  const std::size_t size = sample.size();
  for (std::size_t at = 0; at < size;) {
    const unsigned b0 = byte_at(sample, at);
    if (b0 < 0x80) {
      ++at;
      continue;
    }
    if (!is_lead(b0)) return false;
    if (at + 1 == size) return !whole_file;
    const unsigned b1 = byte_at(sample, at + 1);
    if ((b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFE)) {
      at += 2;
      continue;
    }
    if (!is_digit(b1)) return false;
    if (at + 2 == size) return !whole_file;
    if (!is_lead(byte_at(sample, at + 2))) return false;
    if (at + 3 == size) return !whole_file;
    if (!is_digit(byte_at(sample, at + 3))) return false;
    at += 4;
  }
  return true;
}

// The UTF-16 code units of `bytes` as one char each: the ASCII ones as
// themselves, every other as a letter, which is all the separator count needs.
std::string utf16_units(std::string_view bytes, bool little_endian) {
  std::string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const unsigned low = byte_at(bytes, little_endian ? at : at + 1);
    const unsigned high = byte_at(bytes, little_endian ? at + 1 : at);
    units.push_back(high == 0 && low < 0x80 ? static_cast<char>(low) : 'x');
  }
  return units;
}

// How often `separator` occurs outside quoted fields on each line that holds
// anything (a line break inside quotes does not end a line). A quote opens a
// quoted field only at the field's start; two quotes inside one stand for
// one. A last line that the sample's end cuts counts only when it is the
// only line.
std::vector<std::size_t> separators_per_line(std::string_view text, char separator,
                                             bool whole_file) {
  std::vector<std::size_t> counts;
  std::size_t count = 0;
  bool content = false;
  bool field_start = true;
  bool quoted = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      if (c != '"') continue;
      if (at + 1 < text.size() && text[at + 1] == '"') {
        ++at;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (content) counts.push_back(count);
      count = 0;
      content = false;
      field_start = true;
      continue;
    }
    content = true;
    if (c == separator) {
      ++count;
      field_start = true;
    } else {
      quoted = c == '"' && field_start;
      field_start = false;
    }
  }
  if (content && (whole_file || counts.empty())) counts.push_back(count);
  return counts;
}

// How well a separator fits the lines; compared member by member, the
// greater fits better.
struct SeparatorFit {
  std::size_t lines = 0;           // lines on which it occurs
  std::size_t agreeing_lines = 0;  // of those, the most that share one count
  std::size_t total = 0;           // occurrences

  auto operator<=>(const SeparatorFit&) const = default;
};

SeparatorFit separator_fit(const std::vector<std::size_t>& counts) {
  SeparatorFit fit;
  std::vector<std::size_t> present;
  for (std::size_t count : counts) {
    if (count == 0) continue;
    present.push_back(count);
    fit.total += count;
  }
  fit.lines = present.size();
  std::sort(present.begin(), present.end());
  std::size_t run = 0;
  for (std::size_t at = 0; at < present.size(); ++at) {
    run = at > 0 && present[at] == present[at - 1] ? run + 1 : 1;
    fit.agreeing_lines = std::max(fit.agreeing_lines, run);
  }
  return fit;
}

char detect_separator(std::string_view text, bool whole_file) {
  char best = SEPARATORS.front();
  SeparatorFit best_fit;
  for (char separator : SEPARATORS) {
    const SeparatorFit fit = separator_fit(separators_per_line(text, separator, whole_file));
    if (fit > best_fit) {
      best = separator;
      best_fit = fit;
    }
  }
  return best;
}

}  // namespace

CsvFormat detect_csv_format(std::string_view sample, bool whole_file) {
  CsvFormat format;
  if (sample.starts_with(UTF16_LE_MARK) || sample.starts_with(UTF16_BE_MARK)) {
    const bool little_endian = sample.starts_with(UTF16_LE_MARK);
    format.encoding = little_endian ? CsvEncoding::utf16_le : CsvEncoding::utf16_be;
    format.separator = detect_separator(utf16_units(sample.substr(2), little_endian), whole_file);
    return format;
  }
  if (sample.starts_with(UTF8_MARK)) {
    sample.remove_prefix(UTF8_MARK.size());
  } else if (sample.find('\0') != std::string_view::npos) {
    return format;
  } else if (!is_utf8(sample, whole_file)) {
    if (!is_gb18030(sample, whole_file)) return format;
    format.encoding = CsvEncoding::gb18030;
  }
  // Neither encoding has a byte below 0x80 inside a character of more than
  // one byte that could be a separator, a quote or a line break.
  format.separator = detect_separator(sample, whole_file);
  return format;
}

CsvFormat read_csv_format(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  std::string sample;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // One byte more than the sample tells whether the file goes on.
    sample.resize(CSV_SAMPLE_BYTES + 1);
    std::size_t done = 0;
    while (done < sample.size()) {
      const ssize_t n = ::read(fd, sample.data() + done, sample.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    sample.resize(done);
  }
  ::close(fd);
  const bool whole_file = sample.size() <= CSV_SAMPLE_BYTES;
  if (!whole_file) sample.resize(CSV_SAMPLE_BYTES);
  return detect_csv_format(sample, whole_file);
}

std::string libreoffice_csv_filter(const CsvFormat& format) {
  const int encoding = format.encoding == CsvEncoding::utf8      ? LIBREOFFICE_UTF8
                       : format.encoding == CsvEncoding::gb18030 ? LIBREOFFICE_GB18030
                                                                 : LIBREOFFICE_UTF16;
  // Separator, quote (34), encoding, first line (1), no column formats, the
  // system's language (0), quoted fields not forced to text, special numbers
  // (dates and the like) not detected: as LibreOffice imports without options.
  return fmt::format("{}:{},34,{},1,,0,false,false", LIBREOFFICE_CSV_FILTER,
                     static_cast<int>(format.separator), encoding);
}

std::optional<std::string> libreoffice_import_filter(const std::filesystem::path& input) {
  if (file_extension_lowercase(input) != "csv") return std::nullopt;
  return libreoffice_csv_filter(read_csv_format(input));
}

}  // namespace orvane::queue
