// Which middle pages count as blank, and the copy without them.
#include "pdf-examine/blank_pages.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "fixtures/office/pdf_builder.hpp"
#include "support/child_process.hpp"

namespace orvane::pdf_examine {
namespace {

namespace fs = std::filesystem;
using testing::empty_page;
using testing::PageSpec;
using testing::pdf_page_count;
using testing::read_file;
using testing::text_page;
using testing::write_pdf;

TEST(ContentIsBlank, EveryNonMarkingOperatorTogetherIsBlank) {
  // These operators set state or build paths without painting: the rectangle ends in n, which
  // drops the path, and the BT block shows no string.
  const std::string all =
      "q 1 0 0 1 0 0 cm 2 w 0 J 0 j 10 M [] 0 d /Perceptual ri 1 i /GS0 gs "
      "0 0 m 1 1 l 1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y h 0 0 5 5 re n W n W* n "
      "BT 1 Tc 1 Tw 100 Tz 12 TL /F1 12 Tf 0 Tr 0 Ts 1 1 Td 1 1 TD 1 0 0 1 0 0 Tm T* ET "
      "/DeviceRGB CS /DeviceRGB cs 0 G 0 g 0 0 0 RG 0 0 0 rg 0 0 0 1 K 0 0 0 1 k "
      "/Tag MP /Tag <</A 1>> DP /Tag BMC /Tag /P1 BDC EMC EMC Q % comment\n";
  EXPECT_TRUE(content_is_blank(all));
  EXPECT_TRUE(content_is_blank(""));
  EXPECT_TRUE(content_is_blank(" \n\r\t% only a comment"));
}

TEST(ContentIsBlank, MarkingOperatorsAndUnparsableContentAreNotBlank) {
  // Some entries paint nothing by themselves, such as BX EX, 1 SC and unknownop: an operator that
  // is not known to be harmless keeps the page. Text in render mode 3 is invisible but still
  // counts as marking. "q 1 0 0" fails because its operands have no operator after them.
  const std::vector<std::string> not_blank = {
      "BT (x) Tj ET", "BT [(x)] TJ ET", "BT (x) ' ET", "BT 1 2 (x) \" ET", "0 0 1 1 re S",
      "0 0 1 1 re s", "0 0 1 1 re f", "0 0 1 1 re F", "0 0 1 1 re f*", "0 0 1 1 re B",
      "0 0 1 1 re B*", "0 0 1 1 re b", "0 0 1 1 re b*", "/Sh0 sh", "/Fx Do",
      "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI", "0 0 d0", "0 0 0 0 1 1 d1", "BX EX", "1 SC", "1 SCN",
      "1 sc", "1 scn", "q BT 3 Tr (x) Tj ET Q", "unknownop",
      // unparsable
      "q ) Q", "[ (a", "q { Q", "q [ Q", "q ] Q", "<< /A 1 Q", "q >> Q", "q 1 0 0", "(never closed",
      "<4g> Tf"};
  for (const auto& content : not_blank) {
    EXPECT_FALSE(content_is_blank(content)) << content;
  }
}

// A three-page document whose middle page is shaped by the case; the result
// tells whether the middle page was removed.
struct MiddlePageCase {
  std::string name;
  PageSpec middle;
  // When false, the call must also write no output file.
  bool removed;
};

// The shape gets the document as well as the page, because new streams and indirect objects are
// made within the QPDF that holds them.
PageSpec with_shape(std::string content, std::function<void(QPDF&, QPDFObjectHandle&)> shape) {
  return {std::move(content), std::move(shape)};
}

// This returns a direct dictionary. Whether a case first passes it through makeIndirectObject
// decides if it counts as an annotation.
QPDFObjectHandle link_annotation() {
  return QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
}

std::vector<MiddlePageCase> middle_page_cases() {
  // Pages are judged by their operators, not their looks: a white fill on white paper keeps the
  // page. The /Annots cases have empty content, so that the annotations alone decide.
  return {
      {"text state only", {"q 1 0 0 1 0 0 cm BT /F1 12 Tf 10 10 Td ET Q", {}}, true},
      {"white rectangle", {"1 g 0 0 612 792 re f", {}}, false},
      {"invisible text", {"BT /F1 12 Tf 3 Tr (x) Tj ET", {}}, false},
      {"empty content stream", empty_page(), true},
      {"unparsable content", {"q ) Q", {}}, false},
      {"no Contents",
       with_shape("", [](QPDF&, QPDFObjectHandle& page) { page.removeKey("/Contents"); }), true},
      {"Do of an empty form",
       with_shape(
           "/Fx Do",
           [](QPDF& pdf, QPDFObjectHandle& page) {
             // The form draws nothing, yet the page stays: Do counts as marking whatever it calls.
             auto form = QPDFObjectHandle::newStream(&pdf, "");
             form.replaceDict(
                 QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>"));
             // The /XObject dictionary has to be in place before the next line, which fetches it
             // with getKey and adds the form to it. Handles share the object they refer to, so
             // that change reaches the page.
             page.getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
             page.getKey("/Resources").getKey("/XObject").replaceKey("/Fx", form);
           }),
       false},
      {"contents split over an array of streams",
       with_shape("",
                  [](QPDF& pdf, QPDFObjectHandle& page) {
                    // The integer between the two streams must neither end the reading nor make
                    // the page count as marked.
                    auto contents = QPDFObjectHandle::newArray();
                    contents.appendItem(QPDFObjectHandle::newStream(&pdf, "q BT"));
                    contents.appendItem(QPDFObjectHandle::newInteger(5));  // skipped
                    contents.appendItem(QPDFObjectHandle::newStream(&pdf, "ET Q"));
                    page.replaceKey("/Contents", contents);
                  }),
       true},
      {"a stream that cannot be decoded is read undecoded (blank)",
       with_shape("",
                  [](QPDF& pdf, QPDFObjectHandle& page) {
                    auto broken = QPDFObjectHandle::newStream(&pdf);
                    // The dictionary claims /FlateDecode but the bytes are plain "q Q", so
                    // decoding fails and the raw bytes are judged: two state operators, hence
                    // blank.
                    broken.replaceStreamData("q Q", QPDFObjectHandle::newName("/FlateDecode"),
                                             QPDFObjectHandle::newNull());
                    page.replaceKey("/Contents", broken);
                  }),
       true},
      {"a stream that cannot be decoded is read undecoded (marking)",
       with_shape("",
                  [](QPDF& pdf, QPDFObjectHandle& page) {
                    auto broken = QPDFObjectHandle::newStream(&pdf);
                    // The same failed decoding with a fill in the raw bytes keeps the page, so the
                    // failure by itself settles nothing.
                    broken.replaceStreamData("0 0 1 1 re f",
                                             QPDFObjectHandle::newName("/FlateDecode"),
                                             QPDFObjectHandle::newNull());
                    page.replaceKey("/Contents", broken);
                  }),
       false},
      {"indirect link annotation",
       with_shape("",
                  [](QPDF& pdf, QPDFObjectHandle& page) {
                    auto annots = QPDFObjectHandle::newArray();
                    // The array item is a reference here, which is what makes the link count.
                    annots.appendItem(pdf.makeIndirectObject(link_annotation()));
                    page.replaceKey("/Annots", annots);
                  }),
       false},
      {"direct annotation dictionary is not counted",
       with_shape("",
                  [](QPDF&, QPDFObjectHandle& page) {
                    auto annots = QPDFObjectHandle::newArray();
                    // The same link, placed directly in the array, does not save the page from
                    // removal.
                    annots.appendItem(link_annotation());
                    page.replaceKey("/Annots", annots);
                  }),
       true},
      {"Annots array behind a reference",
       with_shape("",
                  [](QPDF& pdf, QPDFObjectHandle& page) {
                    auto annots = QPDFObjectHandle::newArray();
                    annots.appendItem(pdf.makeIndirectObject(link_annotation()));
                    page.replaceKey("/Annots", pdf.makeIndirectObject(annots));
                  }),
       false},
      {"Annots reference to a non-array",
       with_shape("",
                  [](QPDF& pdf, QPDFObjectHandle& page) {
                    // A reference that leads to something other than an array keeps the page, even
                    // though it lists no annotation.
                    page.replaceKey("/Annots",
                                    pdf.makeIndirectObject(QPDFObjectHandle::newInteger(3)));
                  }),
       false},
  };
}

class BlankPagesTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) { return dir_.path() + "/" + name; }
  // Removes the blank inner pages of `name` into "out.pdf"; the input must
  // stay as it was.
  Result<std::size_t> remove(const std::string& name) {
    std::error_code ignored;
    // The output has to be created new, so a file left by an earlier call would make the next one
    // fail, and has_output() would report a stale result. MiddlePageTable calls this once per case
    // in one directory.
    fs::remove(file("out.pdf"), ignored);
    const std::string before = read_file(file(name));
    auto removed = remove_blank_inner_pages(file(name), file("out.pdf"));
    // This must be an EXPECT: a failing ASSERT does a plain return, which does not compile in a
    // method that returns a value.
    EXPECT_EQ(read_file(file(name)), before);
    return removed;
  }
  // Speaks for the latest remove() call, since that deletes the previous output first.
  bool has_output() { return fs::exists(file("out.pdf")); }
  testing::TempDir dir_;
};

TEST_F(BlankPagesTest, MiddlePageTable) {
  for (const auto& c : middle_page_cases()) {
    SCOPED_TRACE(c.name);
    // The outer pages carry text and are never candidates, so the count can only be 0 or 1 and
    // depends on the middle page.
    write_pdf(file("doc.pdf"), {text_page("first"), c.middle, text_page("last")});
    auto removed = remove("doc.pdf");
    ASSERT_TRUE(removed.ok()) << removed.error().message();
    EXPECT_EQ(*removed, c.removed ? 1u : 0u);
    // A count of 0 goes with no output file at all, not with an unchanged copy. The check is an
    // ASSERT because the page count below reads that file.
    ASSERT_EQ(has_output(), c.removed);
    if (c.removed) {
      EXPECT_EQ(pdf_page_count(file("out.pdf")), 2u);
    }
  }
}

TEST_F(BlankPagesTest, AnnotsInheritedFromThePageTreeAreIgnored) {
  write_pdf(file("inherited.pdf"), {text_page("first"), empty_page(), text_page("last")},
            [](QPDF& pdf) {
              auto annots = QPDFObjectHandle::newArray();
              annots.appendItem(pdf.makeIndirectObject(link_annotation()));
              // The link is indirect and would count on the page itself. In PDF, /Annots is not
              // among the attributes a page inherits from its parent node, so the middle page is
              // still blank.
              pdf.getRoot().getKey("/Pages").replaceKey("/Annots", annots);
            });
  auto removed = remove("inherited.pdf");
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 1u);
}

TEST_F(BlankPagesTest, FirstAndLastPagesStayAndFewerThanThreePagesAreUntouched) {
  // The blank page is the last one, and two pages leave no inner page to remove.
  write_pdf(file("two.pdf"), {text_page("one"), empty_page()});
  auto result = remove("two.pdf");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 0u);
  EXPECT_FALSE(has_output());

  // Both blanks are at the edges and both inner pages have text, so nothing goes.
  write_pdf(file("edges.pdf"), {empty_page(), text_page("a"), text_page("b"), empty_page()});
  result = remove("edges.pdf");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 0u);
  EXPECT_FALSE(has_output());
}

TEST_F(BlankPagesTest, RemovesEveryBlankInnerPageAndKeepsTheOrder) {
  // Counting from 0, the blanks are pages 2 and 4 inside and 0 and 5 at the edges. The inner two
  // go, leaving 0, 1, 3 and 5: blank, b, d, blank.
  write_pdf(file("pages.pdf"), {empty_page(), text_page("b"), empty_page(), text_page("d"),
                                empty_page(), empty_page()});
  auto removed = remove("pages.pdf");
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  EXPECT_EQ(*removed, 2u);
  auto contents = testing::pdf_page_contents(file("out.pdf"));
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(contents.size(), 4u);
  EXPECT_EQ(contents[0], "");
  EXPECT_NE(contents[1].find("(b)"), std::string::npos);
  EXPECT_NE(contents[2].find("(d)"), std::string::npos);
  EXPECT_EQ(contents[3], "");
}

TEST_F(BlankPagesTest, FailuresLeaveNoOutput) {
  { std::ofstream(file("garbage.pdf")) << "this is not a PDF at all"; }
  auto result = remove("garbage.pdf");
  ASSERT_FALSE(result.ok());
  // The message names the input file, while the reason for the failure travels in the causes.
  EXPECT_EQ(result.error().message(), "无法检查转换后的 PDF：" + file("garbage.pdf"));
  EXPECT_FALSE(result.error().causes().empty());
  EXPECT_FALSE(has_output());

  // An output that cannot be created new: the system's error, the file
  // there untouched.
  write_pdf(file("doc.pdf"), {text_page("a"), empty_page(), text_page("c")});
  { std::ofstream(file("taken.pdf")) << "someone else's"; }
  // Called directly, because remove() writes to "out.pdf" and would not meet the existing file.
  // The document has a blank inner page, so there is something to write and the output really is
  // opened.
  result = remove_blank_inner_pages(file("doc.pdf"), file("taken.pdf"));
  ASSERT_FALSE(result.ok());
  // 17 is EEXIST on Linux; here the system's text is the message itself, without the "cannot
  // examine" wording used for a bad input.
  EXPECT_EQ(result.error().message(), "File exists (os error 17)");
  EXPECT_EQ(read_file(file("taken.pdf")), "someone else's");
}

}  // namespace
}  // namespace orvane::pdf_examine
