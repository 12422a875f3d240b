// File-name rules and document kinds.
#include "queue/file_names.hpp"

#include <string>

#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "queue/document_kind.hpp"

namespace orvane::queue {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(SanitizeFileName, Table) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", "unnamed-file"},
      {".", "unnamed-file"},
      {"..", "unnamed-file"},
      {"/", "unnamed-file"},
      {"a/..", "unnamed-file"},
      {"...", "unnamed-file"},
      {"   ", "unnamed-file"},
      {"../../etc/passwd", "passwd"},
      {"docs/report.pdf/", "report.pdf"},
      {"a/./", "a"},
      {"C:\\docs\\a.pdf", "C__docs_a.pdf"},
      {"what?.docx", "what_.docx"},
      {"a\tb.pdf", "a_b.pdf"},
      {"a\nb\r.pdf", "a_b_.pdf"},
      {"a\xC2\x85z.pdf", "a_z.pdf"},  // U+0085 is a control character first
      {"a\x7F*\"b.pdf", "a___b.pdf"},
      {"  My   Report  .pdf ", "My Report .pdf"},
      {"a\xE3\x80\x80\xE3\x80\x80"
       "b.pdf",
       "a b.pdf"},
      {"a\xC2\xA0\xE2\x80\x83"
       "b.pdf",
       "a b.pdf"},
      {"...report.pdf", "report.pdf"},
      {"report.", "report."},
      {"  .  .hidden  ", ".hidden"},
      {"a|b<c>.pdf", "a_b_c_.pdf"},
      {"\xE6\x8A\xA5\xE5\x91\x8A.docx", "\xE6\x8A\xA5\xE5\x91\x8A.docx"},
      {"bad\xFF.pdf", "bad\xEF\xBF\xBD.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(SanitizeFileName, LengthLimitCountsCharactersAndKeepsTheExtension) {
  const std::string exact = repeat("a", 176) + ".pdf";
  EXPECT_EQ(sanitize_file_name(exact), exact);
  EXPECT_EQ(sanitize_file_name(repeat("a", 177) + ".pdf"), repeat("a", 176) + ".pdf");

  const std::string cjk = "\xE6\x96\x87";  // one character, three bytes
  const std::string long_cjk = sanitize_file_name(repeat(cjk, 200) + ".docx");
  EXPECT_EQ(long_cjk, repeat(cjk, 175) + ".docx");
  EXPECT_EQ(utf8_length(long_cjk), 180u);
  EXPECT_EQ(long_cjk.size(), 530u);

  EXPECT_EQ(sanitize_file_name(repeat("a", 181)), repeat("a", 180));
  // The suffix alone when it is as long as the limit.
  EXPECT_EQ(sanitize_file_name("x." + repeat("y", 200)), "." + repeat("y", 200));
  // A non-ASCII 181st character is never split.
  const std::string cut = sanitize_file_name(repeat("a", 180) + cjk + "b");
  EXPECT_EQ(cut, repeat("a", 180));
  const std::string cut_cjk = sanitize_file_name(repeat("a", 179) + repeat(cjk, 3));
  EXPECT_EQ(cut_cjk, repeat("a", 179) + cjk);
  // A hidden name whose only dot leads has no extension to keep.
  EXPECT_EQ(sanitize_file_name(". ." + repeat("h", 200)), "." + repeat("h", 179));
}

TEST(FitFileNameBytes, CutsAtCharacterBoundariesKeepingTheExtension) {
  const std::string cjk = "\xE6\x96\x87";
  const std::string prefix = "1700000000000-0b6a7c1e-6d1d-4c47-9d0f-7d6cf3f0e2a1-";
  const std::string stored = prefix + repeat(cjk, 175) + ".docx";  // 51 + 530 bytes
  const std::string fitted = fit_file_name_bytes(stored);
  EXPECT_LE(fitted.size(), MAX_FILE_NAME_BYTES);
  EXPECT_TRUE(fitted.starts_with(prefix));
  EXPECT_TRUE(fitted.ends_with(".docx"));
  EXPECT_EQ(fitted, prefix + repeat(cjk, 66) + ".docx");  // 51 + 198 + 5 = 254 bytes
  EXPECT_TRUE(is_valid_utf8(fitted));

  EXPECT_EQ(fit_file_name_bytes("short.pdf"), "short.pdf");
  EXPECT_EQ(fit_file_name_bytes(repeat("a", 300)), repeat("a", 255));
  // A suffix that cannot fit: the name is cut as a whole.
  EXPECT_EQ(fit_file_name_bytes("x." + repeat(cjk, 100)), "x." + repeat(cjk, 84));
  EXPECT_EQ(fit_file_name_bytes("abcdef.pdf", 8), "abcd.pdf");
}

TEST(FileExtensionLowercase, Table) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"a/b.PDF", "pdf"},
      {".pdf", ""},
      {"report.", ""},
      {"dir.d/file", ""},
      {"archive.tar.GZ", "gz"},
      {"a/b.pdf/", "pdf"},
      {"..", ""},
      {"", ""},
      {"/", ""},
      {"x.\xC3\x84Pdf", "\xC3\x84pdf"},  // only A-Z are lowered
      {"x.p\xFF", ""},                   // not UTF-8
      {"a/b.docx/.", "docx"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_extension_lowercase(c.path), c.expected) << c.path;
}

TEST(ClassifyDocument, EveryAcceptedExtensionAndSomeOthers) {
  struct Case {
    const char* path;
    DocumentKind kind;
  };
  const Case cases[] = {
      {"a.pdf", DocumentKind::pdf()},
      {"a.jpg", DocumentKind::image()},
      {"a.jpeg", DocumentKind::image()},
      {"a.png", DocumentKind::image()},
      {"a.tif", DocumentKind::image()},
      {"a.tiff", DocumentKind::image()},
      {"a.bmp", DocumentKind::image()},
      {"scan.HEIC", DocumentKind::image()},
      {"a.doc", DocumentKind::office("word2pdf")},
      {"a.docx", DocumentKind::office("word2pdf")},
      {"a.wps", DocumentKind::office("word2pdf")},
      {"a.rtf", DocumentKind::office("word2pdf")},
      {"a.odt", DocumentKind::office("word2pdf")},
      {"a.xls", DocumentKind::office("excel2pdf")},
      {"a.xlsx", DocumentKind::office("excel2pdf")},
      {"a.xlsm", DocumentKind::office("excel2pdf")},
      {"a.csv", DocumentKind::office("excel2pdf")},
      {"sheet.et", DocumentKind::office("excel2pdf")},
      {"a.ppt", DocumentKind::office("ppt2pdf")},
      {"a.pptx", DocumentKind::office("ppt2pdf")},
      {"a.pps", DocumentKind::office("ppt2pdf")},
      {"a.ppsx", DocumentKind::office("ppt2pdf")},
      {"slides.dps", DocumentKind::office("ppt2pdf")},
      {"notes.txt", DocumentKind::unsupported()},
      {"photo.gif", DocumentKind::unsupported()},
      {"a.webp", DocumentKind::unsupported()},
      {"a.ods", DocumentKind::unsupported()},
      {"noextension", DocumentKind::unsupported()},
      {".pdf", DocumentKind::unsupported()},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_document(c.path), c.kind) << c.path;
}

TEST(ConversionTempRoot, IsThePlatformsTemporaryFolder) {
#ifdef __APPLE__
  EXPECT_EQ(conversion_temp_root(), "/private/tmp");
#else
  EXPECT_EQ(conversion_temp_root(), "/tmp");
#endif
}

}  // namespace
}  // namespace orvane::queue
