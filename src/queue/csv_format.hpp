// How a client's CSV file is written (its character encoding and its field
// separator), told from its first bytes, and the import filter with which
// LibreOffice then reads it as written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::queue {

// The encodings a CSV file is read in. Where a Windows code page extends
// an older standard (Big5, Shift_JIS, EUC-KR), the code page is meant: it is
// what spreadsheets on Windows write, and reads the standard's files alike.
enum class CsvEncoding {
  utf8,
  utf16_le,
  utf16_be,
  gb18030,
  big5,
  euc_tw,
  shift_jis,
  euc_jp,
  iso_2022_jp,
  euc_kr,
  windows_1250,
  iso_8859_2,
  windows_1251,
  iso_8859_5,
  koi8_r,
  ibm_866,
  windows_1252,
  windows_1253,
  iso_8859_7,
  windows_1254,
  windows_1255,
  iso_8859_8,
  windows_1256,
  iso_8859_6,
  windows_1257,
  windows_1258,
  tis_620,
};

struct CsvFormat {
  CsvEncoding encoding = CsvEncoding::utf8;
  // ',', ';', '\t' or '|'.
  char separator = ',';
  // The most fields that a line of the sample holds.
  std::size_t columns = 1;

  friend bool operator==(const CsvFormat&, const CsvFormat&) = default;
};

// How much of a CSV file is looked at: enough text for the charset detector
// and the separator, and no more of a client's file than that.
inline constexpr std::size_t CSV_SAMPLE_BYTES = 256 * 1024;

// The format of a CSV file that begins with `sample`; `whole_file` when the
// sample is all of it (otherwise its last character and its last line may be
// cut, and are not held against it).
//
// Encoding: a byte order mark decides (UTF-8, UTF-16 little or big endian).
// Without one: UTF-8 when the bytes are valid UTF-8 (plain ASCII included);
// else the multi-byte East Asian encoding that the charset detector (uchardet)
// names; else GB18030 when the bytes are valid GB18030 and most of their
// characters have its common (GB2312) form, then Big5 when most have Big5's
// common form: the detector guesses wildly on a few words of Chinese; else
// the single-byte code page the detector names, the Latin ones of which it
// cannot tell apart on short text read as Windows-1252; else Windows-1252,
// in which every byte is a character. A NUL byte
// without a UTF-16 mark gives the default. Separator: of comma, semicolon, tab
// and pipe, the one found outside quoted fields on the most lines; on a tie
// the one whose count agrees on more lines, then the more frequent, then in
// that order; none found gives the comma. The detection never fails.
CsvFormat detect_csv_format(std::string_view sample, bool whole_file);

// detect_csv_format on the first CSV_SAMPLE_BYTES of the file; the default
// format when the file cannot be read. Blocking.
CsvFormat read_csv_format(const std::filesystem::path& path);

// How many columns the import filter names at most: LibreOffice's sheet width.
inline constexpr std::size_t CSV_TEXT_COLUMNS = 1024;

// LibreOffice's import filter with its options for a CSV file of `format`
// (the value of its --infilter argument): its separator, the double quote,
// its encoding, and every column (up to CSV_TEXT_COLUMNS) read as text, so
// that every cell prints as written: no digits of a long number lost, leading
// zeros kept, dates and formulas shown as their text.
std::string libreoffice_csv_filter(const CsvFormat& format);

// The import filter for `input` when it is a CSV file (by its extension):
// libreoffice_csv_filter of its read_csv_format; none for other documents,
// which LibreOffice recognises by their content. Blocking.
std::optional<std::string> libreoffice_import_filter(const std::filesystem::path& input);

}  // namespace orvane::queue
