// CSV files with Chinese text through the document preview of the real
// server and the real LibreOffice: each encoding and separator a client's
// spreadsheet writes comes out as written, in its own columns.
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

using testing::office_documents::utf16_with_mark;

// The table every file holds; the last cell is quoted and holds a separator
// of the file (a comma in a tab file), which must not split it.
const std::vector<std::vector<std::string>> TABLE = {
    {"姓名", "部门", "金额"},
    {"张三", "财务部", "100"},
    {"李四", "技术部", "甲,乙"},
};

// The table as CSV text with `separator`, lines ended by CR LF.
std::string csv_text(char separator) {
  std::string text;
  for (const auto& row : TABLE) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += separator;
      std::string cell = row[i];
      if (cell == "甲,乙") {
        if (separator == ';') cell = "甲;乙";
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

TEST(CsvPreview, ChineseCsvFilesPrintAsWrittenInTheirColumns) {
  ServerFixture server({.with_cups = false});
  struct Case {
    const char* name;
    char separator;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"UTF-8", ',', csv_text(',')},
      {"UTF-8 with its mark, semicolons", ';', "\xEF\xBB\xBF" + csv_text(';')},
      {"GB18030", ',', gb18030_csv()},
      {"UTF-16 little endian, tabs", '\t', utf16_with_mark(csv_text('\t'), true)},
      {"UTF-16 big endian", ',', utf16_with_mark(csv_text(','), false)},
      {"UTF-8, tabs", '\t', csv_text('\t')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultipartForm form;
    form.file("file", "名单.csv", c.bytes, "text/csv");
    const auto answer = server.post_form("/api/preview", form);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto lines = pdf_lines(answer.body);
    for (auto row : TABLE) {
      if (row.back() == "甲,乙" && c.separator == ';') row.back() = "甲;乙";
      if (std::find(lines.begin(), lines.end(), row) != lines.end()) continue;
      std::string text;
      for (const auto& line : lines) text += joined(line) + "\n";
      ADD_FAILURE() << "no line " << joined(row) << " in the PDF's text:\n" << text;
    }
  }
}

}  // namespace
}  // namespace orvane::jobs_api_test
