#include "queue/csv_format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <uchardet.h>

#include "common/utf8.hpp"
#include "queue/file_names.hpp"

namespace orvane::queue {
namespace {

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";
constexpr std::string_view UTF16_LE_MARK = "\xFF\xFE";
constexpr std::string_view UTF16_BE_MARK = "\xFE\xFF";

// In the order that breaks a tie.
constexpr std::array<char, 4> SEPARATORS = {',', ';', '\t', '|'};

// The charset detector's names for what it finds, with the encoding each is
// read in. The Latin code pages are told apart by a few letters each, which
// the detector guesses from letter frequencies; on the short text of a table
// it names ISO-8859-3 or DOS Central European for German and French, so
// every Latin answer but the Central European and Turkish code pages is read
// as Windows-1252, which Western spreadsheets write.
struct DetectorName {
  std::string_view name;
  CsvEncoding encoding;
};
constexpr std::array<DetectorName, 38> DETECTOR_NAMES = {{
    {"UTF-8", CsvEncoding::utf8},
    {"ASCII", CsvEncoding::utf8},
    {"GB18030", CsvEncoding::gb18030},
    {"BIG5", CsvEncoding::big5},
    {"EUC-TW", CsvEncoding::euc_tw},
    {"SHIFT_JIS", CsvEncoding::shift_jis},
    {"EUC-JP", CsvEncoding::euc_jp},
    {"ISO-2022-JP", CsvEncoding::iso_2022_jp},
    {"EUC-KR", CsvEncoding::euc_kr},
    {"UHC", CsvEncoding::euc_kr},
    {"WINDOWS-1250", CsvEncoding::windows_1250},
    {"ISO-8859-2", CsvEncoding::iso_8859_2},
    {"WINDOWS-1251", CsvEncoding::windows_1251},
    {"ISO-8859-5", CsvEncoding::iso_8859_5},
    {"KOI8-R", CsvEncoding::koi8_r},
    {"IBM866", CsvEncoding::ibm_866},
    {"WINDOWS-1252", CsvEncoding::windows_1252},
    {"ISO-8859-1", CsvEncoding::windows_1252},
    {"ISO-8859-15", CsvEncoding::windows_1252},
    {"ISO-8859-3", CsvEncoding::windows_1252},
    {"ISO-8859-10", CsvEncoding::windows_1252},
    {"ISO-8859-14", CsvEncoding::windows_1252},
    {"ISO-8859-16", CsvEncoding::windows_1252},
    {"IBM852", CsvEncoding::windows_1252},
    {"IBM865", CsvEncoding::windows_1252},
    {"MAC-CENTRALEUROPE", CsvEncoding::windows_1252},
    {"WINDOWS-1253", CsvEncoding::windows_1253},
    {"ISO-8859-7", CsvEncoding::iso_8859_7},
    {"WINDOWS-1254", CsvEncoding::windows_1254},
    {"ISO-8859-9", CsvEncoding::windows_1254},
    {"WINDOWS-1255", CsvEncoding::windows_1255},
    {"ISO-8859-8", CsvEncoding::iso_8859_8},
    {"WINDOWS-1256", CsvEncoding::windows_1256},
    {"ISO-8859-6", CsvEncoding::iso_8859_6},
    {"WINDOWS-1257", CsvEncoding::windows_1257},
    {"ISO-8859-13", CsvEncoding::windows_1257},
    {"WINDOWS-1258", CsvEncoding::windows_1258},
    {"TIS-620", CsvEncoding::tis_620},
}};

// LibreOffice's numbers for the encodings (rtl_TextEncoding): UTF-16 with
// either byte order mark is "Unicode"; Big5, Shift_JIS and EUC-KR are read
// by the Windows code pages that extend them.
struct LibreOfficeEncoding {
  CsvEncoding encoding;
  int number;
};
constexpr std::array<LibreOfficeEncoding, 27> LIBREOFFICE_ENCODINGS = {{
    {CsvEncoding::utf8, 76},         {CsvEncoding::utf16_le, 65535},
    {CsvEncoding::utf16_be, 65535},  {CsvEncoding::gb18030, 85},
    {CsvEncoding::big5, 63},         {CsvEncoding::euc_tw, 71},
    {CsvEncoding::shift_jis, 60},    {CsvEncoding::euc_jp, 69},
    {CsvEncoding::iso_2022_jp, 72},  {CsvEncoding::euc_kr, 62},
    {CsvEncoding::windows_1250, 33}, {CsvEncoding::iso_8859_2, 13},
    {CsvEncoding::windows_1251, 34}, {CsvEncoding::iso_8859_5, 16},
    {CsvEncoding::koi8_r, 74},       {CsvEncoding::ibm_866, 30},
    {CsvEncoding::windows_1252, 1},  {CsvEncoding::windows_1253, 35},
    {CsvEncoding::iso_8859_7, 18},   {CsvEncoding::windows_1254, 36},
    {CsvEncoding::windows_1255, 37}, {CsvEncoding::iso_8859_8, 19},
    {CsvEncoding::windows_1256, 38}, {CsvEncoding::iso_8859_6, 17},
    {CsvEncoding::windows_1257, 39}, {CsvEncoding::windows_1258, 40},
    {CsvEncoding::tis_620, 87},
}};

// LibreOffice's column format for text, in the import options.
constexpr int LIBREOFFICE_TEXT_COLUMN = 2;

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

// Big5's byte rules: ASCII, or a lead byte 0xA1-0xF9 followed by 0x40-0x7E or
// 0xA1-0xFE. A character cut by the sample's end is no fault.
bool is_big5(std::string_view sample, bool whole_file) {
  const std::size_t size = sample.size();
  for (std::size_t at = 0; at < size;) {
    const unsigned lead = byte_at(sample, at);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    if (lead < 0xA1 || lead > 0xF9) return false;
    if (at + 1 == size) return !whole_file;
    const unsigned trail = byte_at(sample, at + 1);
    if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))) return false;
    at += 2;
  }
  return true;
}

// The sample's characters of more than one byte, taken as Chinese text, and
// how many of them have the form of a common character in GB18030 (GB2312's:
// a lead byte of 0xA1-0xA9 or 0xB0-0xF7 and a second byte of 0xA1-0xFE; or
// GB18030's four-byte form), the form that GB18030 leaves to private use
// (0xAA-0xAF and 0xF8-0xFE with 0xA1-0xFE, 0xA1-0xA7 with 0x40-0xA0), which
// no text writes, and Big5's common form (a lead byte of 0xA4-0xC6, where it
// keeps its commonest characters). Latin text read so pairs an accented
// letter with a plain one, which has none of them.
struct ChineseForms {
  std::size_t characters = 0;
  std::size_t gb18030 = 0;
  std::size_t gb18030_private = 0;
  std::size_t big5 = 0;
};

ChineseForms chinese_forms(std::string_view sample) {
  const auto in = [](unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; };
  ChineseForms forms;
  for (std::size_t at = 0; at + 1 < sample.size();) {
    const unsigned lead = byte_at(sample, at);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    const unsigned trail = byte_at(sample, at + 1);
    ++forms.characters;
    if (in(trail, 0x30, 0x39)) {
      ++forms.gb18030;
      at += 4;
      continue;
    }
    if ((in(lead, 0xA1, 0xA9) || in(lead, 0xB0, 0xF7)) && in(trail, 0xA1, 0xFE)) {
      ++forms.gb18030;
    }
    if (((in(lead, 0xAA, 0xAF) || in(lead, 0xF8, 0xFE)) && in(trail, 0xA1, 0xFE)) ||
        (in(lead, 0xA1, 0xA7) && in(trail, 0x40, 0xA0))) {
      ++forms.gb18030_private;
    }
    if (in(lead, 0xA4, 0xC6)) ++forms.big5;
    at += 2;
  }
  return forms;
}

// What the charset detector finds in the sample, when it is an encoding that
// this reader knows.
std::optional<CsvEncoding> detector_answer(std::string_view sample) {
  const std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(
      uchardet_new(), &uchardet_delete);
  if (!detector || uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) {
    return std::nullopt;
  }
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  if (name == nullptr) return std::nullopt;
  for (const auto& known : DETECTOR_NAMES) {
    if (known.name == name) return known.encoding;
  }
  return std::nullopt;
}

bool is_east_asian_multi_byte(CsvEncoding encoding) {
  switch (encoding) {
    case CsvEncoding::gb18030:
    case CsvEncoding::big5:
    case CsvEncoding::euc_tw:
    case CsvEncoding::shift_jis:
    case CsvEncoding::euc_jp:
    case CsvEncoding::iso_2022_jp:
    case CsvEncoding::euc_kr:
      return true;
    default:
      return false;
  }
}

// The encoding of a sample without byte order mark that is not UTF-8. The
// detector's answer is taken where it names a multi-byte encoding, except
// GB18030 for valid Big5 text of characters that GB18030 leaves to private
// use: the detector takes longer Big5 text for GB18030 now and then.
CsvEncoding legacy_encoding(std::string_view sample, bool whole_file) {
  const std::optional<CsvEncoding> named = detector_answer(sample);
  const ChineseForms forms = chinese_forms(sample);
  const bool big5 = is_big5(sample, whole_file) && forms.big5 * 2 > forms.characters;
  const bool not_gb18030 = big5 && forms.gb18030_private > 0;
  if (named && is_east_asian_multi_byte(*named) &&
      !(*named == CsvEncoding::gb18030 && not_gb18030)) {
    return *named;
  }
  if (!not_gb18030 && is_gb18030(sample, whole_file) && forms.gb18030 * 2 > forms.characters) {
    return CsvEncoding::gb18030;
  }
  if (big5) return CsvEncoding::big5;
  if (named && *named != CsvEncoding::utf8) return *named;
  return CsvEncoding::windows_1252;
}

// The text of an encoding with two-byte characters as one char each: single
// bytes as themselves, a character of two bytes (four in GB18030's long
// form) as a letter, so that a second byte that looks like "|" or "\"" is
// no separator or quote. Other encodings keep every byte below 0x80 for
// itself.
std::string character_units(std::string_view bytes, CsvEncoding encoding) {
  bool (*is_lead)(unsigned) = nullptr;
  switch (encoding) {
    case CsvEncoding::gb18030:
    case CsvEncoding::big5:
    case CsvEncoding::euc_kr:
      is_lead = [](unsigned b) { return b >= 0x81 && b <= 0xFE; };
      break;
    case CsvEncoding::shift_jis:
      is_lead = [](unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); };
      break;
    default:
      return std::string(bytes);
  }
  std::string units;
  units.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const unsigned b = byte_at(bytes, at);
    if (!is_lead(b) || at + 1 == bytes.size()) {
      units.push_back(static_cast<char>(b));
      ++at;
      continue;
    }
    const unsigned next = byte_at(bytes, at + 1);
    const bool long_form = encoding == CsvEncoding::gb18030 && next >= 0x30 && next <= 0x39;
    units.push_back('x');
    at += long_form ? 4 : 2;
  }
  return units;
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

struct Separation {
  char separator = ',';
  std::size_t columns = 1;
};

Separation detect_separator(std::string_view text, bool whole_file) {
  Separation best;
  SeparatorFit best_fit;
  std::vector<std::size_t> best_counts;
  for (char separator : SEPARATORS) {
    std::vector<std::size_t> counts = separators_per_line(text, separator, whole_file);
    const SeparatorFit fit = separator_fit(counts);
    if (fit > best_fit) {
      best.separator = separator;
      best_fit = fit;
      best_counts = std::move(counts);
    }
  }
  if (!best_counts.empty())
    best.columns = *std::max_element(best_counts.begin(), best_counts.end()) + 1;
  return best;
}

CsvFormat with_separation(CsvFormat format, const Separation& separation) {
  format.separator = separation.separator;
  format.columns = separation.columns;
  return format;
}

}  // namespace

CsvFormat detect_csv_format(std::string_view sample, bool whole_file) {
  CsvFormat format;
  if (sample.starts_with(UTF16_LE_MARK) || sample.starts_with(UTF16_BE_MARK)) {
    const bool little_endian = sample.starts_with(UTF16_LE_MARK);
    format.encoding = little_endian ? CsvEncoding::utf16_le : CsvEncoding::utf16_be;
    return with_separation(
        format, detect_separator(utf16_units(sample.substr(2), little_endian), whole_file));
  }
  if (sample.starts_with(UTF8_MARK)) {
    sample.remove_prefix(UTF8_MARK.size());
  } else if (sample.find('\0') != std::string_view::npos) {
    return format;
  } else if (!is_utf8(sample, whole_file)) {
    format.encoding = legacy_encoding(sample, whole_file);
  }
  return with_separation(format,
                         detect_separator(character_units(sample, format.encoding), whole_file));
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
  int encoding = 0;
  for (const auto& known : LIBREOFFICE_ENCODINGS) {
    if (known.encoding == format.encoding) encoding = known.number;
  }
  // Column by column, its number and its format.
  std::string columns;
  const std::size_t listed = std::clamp<std::size_t>(format.columns, 1, CSV_TEXT_COLUMNS);
  for (std::size_t column = 1; column <= listed; ++column) {
    fmt::format_to(std::back_inserter(columns), "{}{}/{}", column > 1 ? "/" : "", column,
                   LIBREOFFICE_TEXT_COLUMN);
  }
  // Separator, quote (34), encoding, first line (1), the columns' formats,
  // the system's language (0), quoted fields not forced to text and special
  // numbers not detected (neither matters where every column is text).
  return fmt::format("{}:{},34,{},1,{},0,false,false", LIBREOFFICE_CSV_FILTER,
                     static_cast<int>(format.separator), encoding, columns);
}

std::optional<std::string> libreoffice_import_filter(const std::filesystem::path& input) {
  if (file_extension_lowercase(input) != "csv") return std::nullopt;
  return libreoffice_csv_filter(read_csv_format(input));
}

}  // namespace orvane::queue
