// How a CSV file is written, told from its first bytes: encodings with and
// without byte order marks, separators with quoted fields in the way, samples
// cut short, and files that are no text at all.
#include "queue/csv_format.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/office/office_documents.hpp"
#include "support/child_process.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;
using testing::office_documents::encoded;
using testing::office_documents::utf16_with_mark;

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// "姓名,部门\n张三,财务部\n" in GB18030.
const std::string GB_TABLE =
    "\xD0\xD5\xC3\xFB,\xB2\xBF\xC3\xC5\n\xD5\xC5\xC8\xFD,\xB2\xC6\xCE\xF1\xB2\xBF\n";
// "ç" and "😀": GB18030's four-byte forms.
const std::string GB_FOUR_BYTES = "\x81\x30\x8A\x34;\x94\x39\xFC\x36\n";

TEST(CsvFormat, EncodingAndSeparatorAreToldFromTheFirstBytes) {
  const CsvFormat utf8_comma{CsvEncoding::utf8, ','};
  struct Case {
    const char* name;
    std::string sample;
    bool whole_file;
    CsvFormat expected;
  };
  const std::vector<Case> cases = {
      {"UTF-8", "姓名,部门\n张三,财务部\n", true, utf8_comma},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF姓名;部门\r\n张三;财务部\r\n",
       true,
       {CsvEncoding::utf8, ';'}},
      {"GB18030", GB_TABLE, true, {CsvEncoding::gb18030, ','}},
      // Too short for the charset detector, which takes them for Greek and
      // for Windows-1252; "四" ends in 0x7C, a pipe.
      {"GB18030, a few words",
       encoded("姓名,部门\n", "GB18030"),
       true,
       {CsvEncoding::gb18030, ','}},
      {"Big5, a few words",
       encoded("姓名,部門\n張三,李四\n", "BIG5"),
       true,
       {CsvEncoding::big5, ','}},
      {"Big5, found by the detector",
       encoded("姓名,部門,電話\n張三,財務部,電腦\n李四,人事部,成績\n王五,資訊部,優秀\n", "BIG5"),
       true,
       {CsvEncoding::big5, ','}},
      {"Big5 that the detector takes for GB18030",
       encoded("成績,存款,小紅\n趙六,蔬菜,銷售部\n爸爸,爺爺,年齡\n", "BIG5"),
       true,
       {CsvEncoding::big5, ','}},
      {"Windows-1252",
       encoded("Name;Ort\nJosé François;Müller Zürich\n", "WINDOWS-1252"),
       true,
       {CsvEncoding::windows_1252, ';'}},
      // Each accented letter before a plain one: valid GB18030 bytes.
      {"Windows-1252 that is valid GB18030",
       encoded("Müller;Zürich\n", "WINDOWS-1252"),
       true,
       {CsvEncoding::windows_1252, ';'}},
      {"Shift_JIS",
       encoded("名前,部署\n山田,経理部\n", "SHIFT_JIS"),
       true,
       {CsvEncoding::shift_jis, ','}},
      {"pipes", "姓名|部门\n张三|财务部\n", true, {CsvEncoding::utf8, '|'}},
      {"GB18030 with four-byte characters",
       GB_FOUR_BYTES + GB_FOUR_BYTES,
       true,
       {CsvEncoding::gb18030, ';'}},
      {"UTF-16 little endian",
       utf16_with_mark("姓名\t部门\n张三\t财务部\n", true),
       true,
       {CsvEncoding::utf16_le, '\t'}},
      {"UTF-16 big endian",
       utf16_with_mark("姓名;部门😀\n张三;财务部\n", false),
       true,
       {CsvEncoding::utf16_be, ';'}},
      {"tab, commas in the text",
       "姓名\t备注\n张三\t好,很好\n李四\t一般\n",
       true,
       {CsvEncoding::utf8, '\t'}},
      {"semicolon, decimal commas",
       "名称;价格\n苹果;1,5\n梨;2,25\n",
       true,
       {CsvEncoding::utf8, ';'}},
      {"a title line above the table",
       "员工名单\n姓名;部门;金额\n张三;财务部;1234\n",
       true,
       {CsvEncoding::utf8, ';'}},
      {"lines of different lengths", "a;b;c\n1,5;2\n3;4;5,5;6\n", true, {CsvEncoding::utf8, ';'}},
      // Each of the next four comes out otherwise when its quotes are misread.
      {"commas inside quoted fields", "\"a,b\";c\n\"d,e\";f\n", true, {CsvEncoding::utf8, ';'}},
      {"line breaks inside a quoted field",
       "a;b\n\"x\ny,z\nw,v\nu,t\";s\n",
       true,
       {CsvEncoding::utf8, ';'}},
      {"doubled quotes inside a quoted field",
       "\"甲\"\"乙,丙,丁\"\"\";x\n",
       true,
       {CsvEncoding::utf8, ';'}},
      {"a quote inside an unquoted field is text",
       "屏幕 5\" 宽;一\n屏幕;二\n屏幕 7\" 宽,甲,乙,丙\n",
       true,
       {CsvEncoding::utf8, ';'}},
      {"a comma and a semicolon on every line", "a,b;c\n1,2;3\n", true, utf8_comma},
      {"one column", "姓名\n张三\n", true, utf8_comma},
      {"an empty file", "", true, utf8_comma},
      {"only a byte order mark", "\xEF\xBB\xBF", true, utf8_comma},
      // The sample ends inside "务" (three bytes in UTF-8, two in GB18030).
      {"UTF-8 cut inside a character",
       "姓名;部门\n张三;财\xE5\x8A",
       false,
       {CsvEncoding::utf8, ';'}},
      {"GB18030 cut inside a character",
       GB_TABLE + "\xD5\xC5\xC8\xFD,\xB2\xC6\xCE",
       false,
       {CsvEncoding::gb18030, ','}},
      {"GB18030 cut inside a four-byte character",
       GB_FOUR_BYTES + "\x94\x39\xFC",
       false,
       {CsvEncoding::gb18030, ';'}},
      // The cut last line (three commas) does not outvote the whole one.
      {"a line cut by the sample's end", "a;b\nx,y,z,w", false, {CsvEncoding::utf8, ';'}},
      {"the same line when the file ends there", "a;b\nx,y,z,w", true, utf8_comma},
      {"a picture", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR;;;", 19), true, utf8_comma},
      {"bytes of no multi-byte encoding",
       "\xFF\xD8\xFF\xE0;JFIF;\x80\x80;x\n",
       true,
       {CsvEncoding::windows_1252, ';'}},
      {"UTF-16 without its mark", std::string("a\0;\0b\0\n\0c\0;\0d\0\n\0", 16), true, utf8_comma},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CsvFormat found = detect_csv_format(c.sample, c.whole_file);
    EXPECT_EQ(found.encoding, c.expected.encoding);
    EXPECT_EQ(found.separator, c.expected.separator);
  }
}

TEST(CsvFormat, AFileIsJudgedByItsSampleAndAMissingOneByTheDefault) {
  testing::TempDir dir;
  // Lines of "张三;李四\n" (14 bytes) past the sample, so that its end falls
  // inside a character; one comma line after the sample must not count.
  const std::string line = "张三;李四\n";
  std::string text;
  while (text.size() <= CSV_SAMPLE_BYTES) text += line;
  ASSERT_NE(CSV_SAMPLE_BYTES % line.size(), 0u);
  text += "a,b,c,d,e,f,g,h,i\n";
  const fs::path long_file = fs::path(dir.path()) / "long.CSV";
  write_bytes(long_file, text);
  EXPECT_EQ(read_csv_format(long_file), (CsvFormat{CsvEncoding::utf8, ';', 2}));
  EXPECT_EQ(read_csv_format(fs::path(dir.path()) / "missing.csv"), CsvFormat{});
  EXPECT_EQ(read_csv_format(dir.path()), CsvFormat{});

  const fs::path gb_file = fs::path(dir.path()) / "gb.csv";
  write_bytes(gb_file, GB_TABLE);
  EXPECT_EQ(libreoffice_import_filter(gb_file),
            "Text - txt - csv (StarCalc):44,34,85,1,1/2/2/2,0,false,false");
  EXPECT_EQ(libreoffice_import_filter(long_file),
            "Text - txt - csv (StarCalc):59,34,76,1,1/2/2/2,0,false,false");
  const fs::path tab_file = fs::path(dir.path()) / "tab.csv";
  write_bytes(tab_file, utf16_with_mark("a\tb\n", false));
  EXPECT_EQ(libreoffice_import_filter(tab_file),
            "Text - txt - csv (StarCalc):9,34,65535,1,1/2/2/2,0,false,false");
  // Every column as text, as many as the widest line (a quoted line break
  // inside a field ends no line), up to the sheet's width.
  const fs::path ragged_file = fs::path(dir.path()) / "ragged.csv";
  write_bytes(ragged_file, encoded("Name|Preis\n\"Crème\nbrûlée\"|3|4|5\n", "WINDOWS-1252"));
  EXPECT_EQ(libreoffice_import_filter(ragged_file),
            "Text - txt - csv (StarCalc):124,34,1,1,1/2/2/2/3/2/4/2,0,false,false");
  const fs::path big5_file = fs::path(dir.path()) / "big5.csv";
  write_bytes(big5_file, encoded("姓名,部門\n張三,李四\n", "BIG5"));
  EXPECT_EQ(libreoffice_import_filter(big5_file),
            "Text - txt - csv (StarCalc):44,34,63,1,1/2/2/2,0,false,false");
  const fs::path wide_file = fs::path(dir.path()) / "wide.csv";
  write_bytes(wide_file, std::string(2000, ',') + "\n");
  const auto wide = libreoffice_import_filter(wide_file).value_or("");
  EXPECT_EQ(wide.substr(wide.rfind("/1023/")), "/1023/2/1024/2,0,false,false");
  // Other documents are left to LibreOffice's own recognition.
  EXPECT_EQ(libreoffice_import_filter(fs::path(dir.path()) / "sheet.xlsx"), std::nullopt);
}

}  // namespace
}  // namespace orvane::queue
