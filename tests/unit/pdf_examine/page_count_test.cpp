// Page counts of PDF files made in the test, read by the examination
// program's library directly.
#include "pdf-examine/page_count.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "fixtures/hostile/hostile_documents.hpp"
#include "support/child_process.hpp"
#include "support/sample_documents.hpp"
#include "unit/queue/pdf_maker.hpp"

namespace orvane::pdf_examine {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PageCountTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return fs::path(dir_.path()) / name; }
  orvane::testing::TempDir dir_;
};

TEST_F(PageCountTest, CountsThePagesOfThePageTree) {
  for (std::size_t pages : {1u, 3u, 250u}) {
    const auto path = file(std::to_string(pages) + ".pdf");
    orvane::testing::make_pdf(path, pages);
    auto count = count_pdf_pages(path);
    ASSERT_TRUE(count) << count.error().report();
    EXPECT_EQ(*count, pages);
  }
}

TEST_F(PageCountTest, UnreadableFilesAndEmptyPageTreesFail) {
  orvane::testing::make_pdf(file("empty.pdf"), 0);
  write_bytes(file("text.pdf"), "just some notes, not a PDF\n");
  write_bytes(file("zero.pdf"), "");
  orvane::testing::make_pdf(file("whole.pdf"), 2);
  write_bytes(file("header-only.pdf"), read_bytes(file("whole.pdf")).substr(0, 15));

  auto empty = count_pdf_pages(file("empty.pdf"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "PDF 不包含可打印页面");
  EXPECT_TRUE(empty.error().causes().empty());

  for (const auto* name : {"text.pdf", "zero.pdf", "header-only.pdf", "missing.pdf"}) {
    auto count = count_pdf_pages(file(name));
    ASSERT_FALSE(count) << name;
    EXPECT_EQ(count.error().message(), "无法解析 " + file(name).string());
    EXPECT_EQ(count.error().causes().size(), 1u) << name;
  }
}

TEST_F(PageCountTest, ATruncatedFileIsRecoveredOrRefusedNeverMiscounted) {
  orvane::testing::make_pdf(file("whole.pdf"), 4);
  const std::string whole = read_bytes(file("whole.pdf"));
  // Without its cross-reference table and trailer the objects are still there.
  write_bytes(file("cut.pdf"), whole.substr(0, whole.rfind("xref")));
  auto count = count_pdf_pages(file("cut.pdf"));
  if (count) {
    EXPECT_EQ(*count, 4u);
  } else {
    EXPECT_EQ(count.error().message(), "无法解析 " + file("cut.pdf").string());
  }
}

TEST_F(PageCountTest, PrintableCountSpeaksToTheOwnerWithoutPaths) {
  orvane::testing::make_pdf(file("plain.pdf"), 2);
  const auto encrypt = [&](const std::string& user, const std::string& name) {
    orvane::testing::ChildOptions options;
    options.args = {"--encrypt",        user, "owner", "256", "--", file("plain.pdf").string(),
                    file(name).string()};
    const auto made = orvane::testing::run_child("/usr/bin/qpdf", options);
    ASSERT_EQ(made.exit_status, 0) << made.err;
  };
  encrypt("user", "locked.pdf");
  encrypt("", "owner-only.pdf");  // opens without a password: printable
  write_bytes(file("text.pdf"), "just some notes, not a PDF\n");
  write_bytes(file("zero.pdf"), "");

  auto owner_only = count_printable_pdf_pages(file("owner-only.pdf"));
  ASSERT_TRUE(owner_only) << owner_only.error().report();
  EXPECT_EQ(*owner_only, 2u);

  const std::pair<std::string, std::string> cases[] = {
      {"locked.pdf", "PDF 已加密，无法打印"},
      {"text.pdf", "PDF 文件已损坏或不是有效的 PDF，无法打印"},
      {"zero.pdf", "PDF 文件已损坏或不是有效的 PDF，无法打印"},
      {"missing.pdf", "无法读取要打印的 PDF 文件"},
  };
  for (const auto& [name, message] : cases) {
    auto count = count_printable_pdf_pages(file(name));
    ASSERT_FALSE(count) << name;
    EXPECT_EQ(count.error().message(), message) << name;
    EXPECT_EQ(count.error().causes().size(), 1u) << name;
  }
  // count_pdf_pages keeps its own text for the same file.
  EXPECT_EQ(count_pdf_pages(file("locked.pdf")).error().message(),
            "无法解析 " + file("locked.pdf").string());
}

TEST_F(PageCountTest, APdfWhoseStreamsDecodePastTheLimitIsDamaged) {
  // An ordinary PDF of 2,000 pages in object streams, behind a
  // cross-reference stream with a PNG predictor, as qpdf writes them.
  orvane::testing::make_pdf(file("plain.pdf"), 2000);
  {
    const fs::path plain = file("plain.pdf");
    const fs::path packed = file("packed.pdf");  // the writer keeps the name
    QPDF pdf;
    pdf.processFile(plain.c_str());
    QPDFWriter writer(pdf, packed.c_str());
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
  }
  auto packed = count_printable_pdf_pages(file("packed.pdf"));
  ASSERT_TRUE(packed) << packed.error().report();
  EXPECT_EQ(*packed, 2000u);

  // The page tree in an object stream: read whole it decodes to 8 KB more,
  // or to 64 MiB more (some 60 KB on disk).
  write_bytes(file("small.pdf"), orvane::testing::hostile::object_stream_pdf(8192));
  auto small = count_pdf_pages(file("small.pdf"));
  ASSERT_TRUE(small) << small.error().report();
  EXPECT_EQ(*small, 1u);

  write_bytes(file("bomb.pdf"), orvane::testing::hostile::object_stream_pdf(64ULL << 20));
  auto bomb = count_pdf_pages(file("bomb.pdf"));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message(), "无法解析 " + file("bomb.pdf").string());
  ASSERT_EQ(bomb.error().causes().size(), 1u);
  EXPECT_EQ(bomb.error().causes()[0], "一个数据流解码后超过 16 MB");
  auto printable = count_printable_pdf_pages(file("bomb.pdf"));
  ASSERT_FALSE(printable);
  EXPECT_EQ(printable.error().message(), "PDF 文件已损坏或不是有效的 PDF，无法打印");
}

// A small file cannot buy a large decode: up to the floor its streams may
// decode to what they will, past it only in proportion to its size; a file
// that asks for more is refused as soon as it passes the bound.
TEST_F(PageCountTest, WhatAFileDecodesToIsBoundedByItsSize) {
  namespace hostile = orvane::testing::hostile;
  constexpr std::uint64_t STREAM = (16U << 20) - 4096;
  write_bytes(file("two.pdf"), hostile::pages_in_padded_streams(2, STREAM));
  const PageTree two = read_page_tree(file("two.pdf"));
  EXPECT_FALSE(two.refusal) << two.cause;
  EXPECT_EQ(two.pages, 2u);

  // Some 1 MB that decodes to 1 GiB.
  write_bytes(file("bomb.pdf"), hostile::pages_in_padded_streams(63, STREAM));
  const PageTree bomb = read_page_tree(file("bomb.pdf"));
  EXPECT_EQ(bomb.refusal, Refusal::damaged);
  EXPECT_TRUE(bomb.cause.starts_with("数据流解码后合计超过")) << bomb.cause;
}

// What some mail and download programs append after the last "%%EOF": a PDF
// that cannot be read whole is read up to that line.
TEST_F(PageCountTest, ATailAfterTheLastEofIsLeftOutWhenTheWholeFileCannotBeRead) {
  namespace hostile = orvane::testing::hostile;
  const std::string streams = hostile::pdf_with_appended_tail(74, 0);
  const std::string table = orvane::testing::make_pdf(74);
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::uint32_t> pages;  // none: refused as damaged
  };
  const std::vector<Case> cases = {
      {"cross-reference stream, 4 KB tail", hostile::pdf_with_appended_tail(74, 4096), 74},
      {"cross-reference stream, 64 KB tail", hostile::pdf_with_appended_tail(74, 65536), 74},
      {"cross-reference stream, CR LF and a tail", streams + "\r\n" + std::string(2048, 'x'), 74},
      {"cross-reference table, 4 KB tail", table + std::string(4096, '\x01'), 74},
      // Cut before its end, with a tail: the part up to "%%EOF" is no PDF either.
      {"a cut file with a tail",
       streams.substr(0, streams.size() / 2) + "%%EOF\n" + std::string(4096, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(file("tail.pdf"), c.bytes);
    auto count = count_printable_pdf_pages(file("tail.pdf"));
    if (c.pages) {
      ASSERT_TRUE(count) << count.error().report();
      EXPECT_EQ(*count, *c.pages);
    } else {
      ASSERT_FALSE(count);
      EXPECT_EQ(count.error().message(), PDF_DAMAGED_MESSAGE);
    }
  }
}

}  // namespace
}  // namespace orvane::pdf_examine
