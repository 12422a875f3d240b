// Client file names: raw bytes to text and the mojibake repair.
#include "uploads/file_name_repair.hpp"

#include <gtest/gtest.h>

namespace orvane::uploads {
namespace {

using namespace std::string_literals;

// Each byte as one character U+0000-U+00FF: how a client's bytes arrive
// when something read them as Latin-1.
std::string as_latin1_chars(const std::string& bytes) { return client_file_name_text(bytes); }

TEST(FileNameRepair, RawBytesBecomeTextOneCharacterPerByteUnlessUtf8) {
  EXPECT_EQ(client_file_name_text("报告.pdf"), "报告.pdf");
  EXPECT_EQ(client_file_name_text("\xB1\xA8.pdf"s), "\u00B1\u00A8.pdf");
}

TEST(FileNameRepair, Table) {
  struct Case {
    std::string name;
    std::string repaired;
  };
  const Case cases[] = {
      {"", "unnamed-file"},
      {"report.pdf", "report.pdf"},
      {"年度报告.docx", "年度报告.docx"},
      // UTF-8 bytes of a Chinese name read one character per byte.
      {as_latin1_chars("年度报告.docx"), "年度报告.docx"},
      // é in UTF-8 read per byte: its decoding stays within U+00FF.
      {"\u00C3\u00A9", "\u00C3\u00A9"},
      // C3 89 is UTF-8 for É (not above U+00FF): Windows-1252 reads 0x89 as ‰.
      {"\u00C3\u0089", "\u00C3\u2030"},
      // UTF-16LE with its byte-order mark, and an odd byte after it.
      {as_latin1_chars("\xFF\xFE\x2d\x4e\x87\x65.\0p\0d\0f\0"s), "中文.pdf"},
      {as_latin1_chars("\xFF\xFE\x2d\x4e\x87"s), as_latin1_chars("\xFF\xFE\x2d\x4e\x87"s)},
      {as_latin1_chars("\xFE\xFF\x4e\x2d"s), "中"},
      // A lone surrogate is malformed: unchanged.
      {as_latin1_chars("\xFF\xFE\x3d\xd8\x41\x00"s), as_latin1_chars("\xFF\xFE\x3d\xd8\x41\x00"s)},
      // Windows-1252's unassigned bytes are no flaw: 81 80 gives U+0081 U+20AC.
      {as_latin1_chars("\x81\x80"s), "\u0081\u20AC"},
      // A UTF-8 byte-order mark before valid UTF-8 stays (an invisible U+FEFF).
      {as_latin1_chars("\xEF\xBB\xBF"
                       "a.pdf"),
       "\uFEFF"
       "a.pdf"},
      // GBK bytes of 报告 (not UTF-8) are read as Windows-1252.
      {as_latin1_chars("\xB1\xA8\xB8\xE6.pdf"s), as_latin1_chars("\xB1\xA8\xB8\xE6.pdf"s)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_file_name(c.name), c.repaired) << c.name;
  }
}

}  // namespace
}  // namespace orvane::uploads
