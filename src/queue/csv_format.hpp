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

enum class CsvEncoding { utf8, utf16_le, utf16_be, gb18030 };

struct CsvFormat {
  CsvEncoding encoding = CsvEncoding::utf8;
  // ',', ';' or '\t'.
  char separator = ',';

  friend bool operator==(const CsvFormat&, const CsvFormat&) = default;
};

// How much of a CSV file is looked at: enough lines to tell the separator,
// and no more of a client's file than that.
inline constexpr std::size_t CSV_SAMPLE_BYTES = 64 * 1024;

// The format of a CSV file that begins with `sample`; `whole_file` when the
// sample is all of it (otherwise its last character and its last line may be
// cut, and are not held against it).
//
// Encoding: a byte order mark decides (UTF-8, UTF-16 little or big endian);
// without one, UTF-8 when the bytes are valid UTF-8, else GB18030 when they
// are valid GB18030. Separator: of comma, semicolon and tab, the one found
// outside quoted fields on the most lines; on a tie the one whose count
// agrees on more lines, then the more frequent, then in that order. Whatever
// is unsure (a NUL byte without a UTF-16 mark, bytes of neither encoding, no
// separator at all) gives the default, UTF-8 and comma: the detection never
// fails.
CsvFormat detect_csv_format(std::string_view sample, bool whole_file);

// detect_csv_format on the first CSV_SAMPLE_BYTES of the file; the default
// format when the file cannot be read. Blocking.
CsvFormat read_csv_format(const std::filesystem::path& path);

// LibreOffice's import filter with its options for a CSV file of `format`
// (the value of its --infilter argument). The options other than separator,
// quote and encoding keep the values of an import without options.
std::string libreoffice_csv_filter(const CsvFormat& format);

// The import filter for `input` when it is a CSV file (by its extension):
// libreoffice_csv_filter of its read_csv_format; none for other documents,
// which LibreOffice recognises by their content. Blocking.
std::optional<std::string> libreoffice_import_filter(const std::filesystem::path& input);

}  // namespace orvane::queue
