// CSV files through the document preview of the real server and the real
// LibreOffice: each encoding and separator a client's spreadsheet writes
// comes out as written, in its own columns, and every cell as its text.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/office/office_documents.hpp"
#include "jobs_api_support.hpp"

namespace orvane::jobs_api_test {
namespace {

using testing::office_documents::encoded;
using testing::office_documents::utf16_with_mark;

using Table = std::vector<std::vector<std::string>>;

// The table most files hold; the last cell is quoted and holds a separator
// of the file (a comma in a tab file), which must not split it.
const Table TABLE = {
    {"姓名", "部门", "金额"},
    {"张三", "财务部", "100"},
    {"李四", "技术部", "甲,乙"},
};

// The table as CSV text with `separator`, lines ended by CR LF.
std::string csv_text(char separator, const Table& table = TABLE) {
  std::string text;
  for (const auto& row : table) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += separator;
      std::string cell = row[i];
      if (cell == "甲,乙" && separator == ';') cell = "甲;乙";
      if (cell.find(separator) != std::string::npos || cell.find(',') != std::string::npos) {
        cell = "\"" + cell + "\"";
      }
      text += cell;
    }
    text += "\r\n";
  }
  return text;
}

// The table in GB18030, cell by cell.
std::string gb18030_csv() {
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"姓名", "\xD0\xD5\xC3\xFB"},
      {"部门", "\xB2\xBF\xC3\xC5"},
      {"金额", "\xBD\xF0\xB6\xEE"},
      {"张三", "\xD5\xC5\xC8\xFD"},
      {"财务部", "\xB2\xC6\xCE\xF1\xB2\xBF"},
      {"李四", "\xC0\xEE\xCB\xC4"},
      {"技术部", "\xBC\xBC\xCA\xF5\xB2\xBF"},
      {"甲", "\xBC\xD7"},
      {"乙", "\xD2\xD2"}};
  std::string text = csv_text(',');
  for (const auto& [utf8, gb] : cells) {
    for (auto at = text.find(utf8); at != std::string::npos; at = text.find(utf8, at)) {
      text.replace(at, utf8.size(), gb);
      at += gb.size();
    }
  }
  return text;
}

// The table in traditional characters, for Big5.
const Table TRADITIONAL_TABLE = {
    {"姓名", "部門", "金額"},
    {"張三", "財務部", "100"},
    {"李四", "技術部", "甲,乙"},
};

// Names with the accented letters of Western European languages.
const Table LATIN_TABLE = {
    {"Name", "Ort", "Betrag"},
    {"José François", "Müller Zürich", "100"},
    {"Ægir Øster", "Çà Ñúñez", "Crème, brûlée"},
};

// Identity card and telephone numbers, postcodes and a formula, each to be
// printed as written: a spreadsheet's reading would round the first, drop
// the leading zeros of the next two and work out the last.
const Table DIGITS_TABLE = {
    {"身份证号", "手机", "邮编", "备注"},
    {"110105199001011234", "013812345678", "010020", "=1+1"},
    {"11010519900101123X", "0086 138 1234 5678", "000001", "1e5"},
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " | ") + word;
  return text;
}

// The words of each line of the PDF's text in its layout.
std::vector<std::vector<std::string>> pdf_lines(const std::string& pdf) {
  testing::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "preview.pdf";
  std::ofstream(file, std::ios::binary) << pdf;
  testing::ChildOptions options;
  options.args = {"-layout", file.string(), "-"};
  const auto result = testing::run_child("/usr/bin/pdftotext", options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::vector<std::vector<std::string>> lines;
  std::istringstream text(result.out);
  std::string line;
  while (std::getline(text, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    if (!row.empty()) lines.push_back(std::move(row));
  }
  return lines;
}

// The words of each of the table's rows, as pdftotext shows them.
std::vector<std::vector<std::string>> expected_lines(const Table& table, char separator) {
  std::vector<std::vector<std::string>> lines;
  for (const auto& row : table) {
    std::vector<std::string> words;
    for (std::string cell : row) {
      if (cell == "甲,乙" && separator == ';') cell = "甲;乙";
      std::istringstream cell_words(cell);
      for (std::string word; cell_words >> word;) words.push_back(word);
    }
    lines.push_back(std::move(words));
  }
  return lines;
}

TEST(CsvPreview, CsvFilesPrintAsWrittenInTheirColumns) {
  ServerFixture server({.with_cups = false});
  struct Case {
    const char* name;
    char separator;
    std::string bytes;
    const Table& table = TABLE;
  };
  const std::vector<Case> cases = {
      {"UTF-8", ',', csv_text(',')},
      {"UTF-8 with its mark, semicolons", ';', "\xEF\xBB\xBF" + csv_text(';')},
      {"GB18030", ',', gb18030_csv()},
      {"UTF-16 little endian, tabs", '\t', utf16_with_mark(csv_text('\t'), true)},
      {"UTF-16 big endian", ',', utf16_with_mark(csv_text(','), false)},
      {"UTF-8, tabs", '\t', csv_text('\t')},
      {"UTF-8, pipes", '|', csv_text('|')},
      {"Big5", ',', encoded(csv_text(',', TRADITIONAL_TABLE), "BIG5"), TRADITIONAL_TABLE},
      {"Windows-1252, semicolons", ';', encoded(csv_text(';', LATIN_TABLE), "WINDOWS-1252"),
       LATIN_TABLE},
      {"digits", ',', csv_text(',', DIGITS_TABLE), DIGITS_TABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    MultipartForm form;
    form.file("file", "名单.csv", c.bytes, "text/csv");
    const auto answer = server.post_form("/api/preview", form);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto lines = pdf_lines(answer.body);
    for (const auto& row : expected_lines(c.table, c.separator)) {
      if (std::find(lines.begin(), lines.end(), row) != lines.end()) continue;
      std::string text;
      for (const auto& line : lines) text += joined(line) + "\n";
      ADD_FAILURE() << "no line " << joined(row) << " in the PDF's text:\n" << text;
    }
  }
}

}  // namespace
}  // namespace orvane::jobs_api_test
