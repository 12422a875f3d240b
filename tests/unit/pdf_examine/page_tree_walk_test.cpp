// The quick walks of a page tree against the PDF library's own walk: over
// ordinary files, object streams and tricky trees they count what the library
// counts, or leave the tree to it; every byte between a node's tokens is read
// as the library reads it; and no depth of tree is too deep for an answer.
#include "pdf-examine/page_tree_walk.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "fixtures/hostile/hostile_documents.hpp"
#include "pdf-examine/library_walk.hpp"
#include "pdf-examine/object_stream.hpp"
#include "pdf-examine/object_table.hpp"
#include "pdf-examine/page_count.hpp"
#include "pdf-examine/page_node_scan.hpp"
#include "pdf-examine/page_tree_objects.hpp"
#include "pdf-examine/quick_page_count.hpp"
#include "support/child_process.hpp"
#include "support/sample_documents.hpp"
#include "unit/queue/pdf_maker.hpp"

namespace orvane::pdf_examine {
namespace {

namespace fs = std::filesystem;
namespace hostile = testing::hostile;
using testing::pdf_of_objects;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The library's own walk over the whole tree (behind its depth check): its
// pages, or none when it gives up on the file or the tree.
std::optional<std::uint64_t> library_walk(const std::string& bytes) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("walked.pdf", bytes.data(), bytes.size());
    return library_page_count(pdf);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The quick walk of the file alone.
std::optional<QuickCount> file_walk(const std::string& bytes) { return quick_page_count(bytes); }

// The quick walk through the file as the library loaded it.
std::optional<QuickCount> loaded_walk(const std::string& bytes) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("walked.pdf", bytes.data(), bytes.size());
  return quick_page_count(pdf, bytes);
}

// The quick walk through the library's loading, then the library's own walk
// of the same loading.
std::pair<std::optional<QuickCount>, std::optional<std::uint64_t>> loaded_and_library_walks(
    const std::string& bytes) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("walked.pdf", bytes.data(), bytes.size());
    const auto loaded = quick_page_count(pdf, bytes);
    try {
      return {loaded, library_page_count(pdf)};
    } catch (const std::exception&) {
      return {loaded, std::nullopt};
    }
  } catch (const std::exception&) {
    return {std::nullopt, std::nullopt};
  }
}

// What a walk may answer.
std::optional<QuickCount> counted(std::uint64_t pages) { return QuickCount{pages, false}; }
const std::optional<QuickCount> NODE_TWICE = QuickCount{0, true};
const std::optional<QuickCount> LEFT = std::nullopt;

std::string shown(const std::optional<QuickCount>& walk) {
  if (!walk) return "left to the library";
  return walk->node_twice ? "a node twice" : fmt::format("{} pages", walk->pages);
}

// A walk's answer agrees with the library's walk: its count, or a node met
// twice where the library refuses the tree.
bool agrees(const std::optional<QuickCount>& walk, const std::optional<std::uint64_t>& library) {
  if (!walk) return true;
  if (walk->node_twice) return !library.has_value();
  return library == walk->pages;
}

// A catalog (1), its page tree (2) with these kids, then `more` objects from
// number 3 on.
std::string tree(const std::string& kids, const std::vector<std::string>& more,
                 const std::string& tree_keys = "/Type /Pages") {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      fmt::format("<< {} /Kids [{}] /Count 1 >>", tree_keys, kids)};
  objects.insert(objects.end(), more.begin(), more.end());
  return pdf_of_objects(objects);
}

const std::string PAGE = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";

// Four pages under nested nodes: 2 [3 5 6], 3 [4 8], 6 [7], 7 [9].
const std::vector<std::string> NESTED = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 4 >>",
    "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 8 0 R] /Count 2 >>",
    PAGE,
    PAGE,
    "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R] /Count 1 >>",
    "<< /Type /Pages /Parent 6 0 R /Kids [9 0 R] /Count 1 >>",
    PAGE,
    PAGE};

// The file of `objects` with an update appended: `changed` objects (number and
// text) in a second cross-reference table whose /Prev is the first.
std::string updated(const std::vector<std::string>& objects,
                    const std::vector<std::pair<int, std::string>>& changed) {
  std::string pdf = pdf_of_objects(objects);
  const std::size_t first_xref = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));
  std::string table;
  std::size_t size = objects.size() + 1;
  for (const auto& [number, text] : changed) {
    size = std::max(size, static_cast<std::size_t>(number) + 1);
    const std::size_t at = pdf.size();
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", number, text);
    table += fmt::format("{} 1\n{:010} 00000 n \n", number, at);
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n" + table;
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n", size,
                     first_xref, xref);
  return pdf;
}

// A hybrid file, as some word processors write them: a cross-reference table
// for the objects written plainly, and through /XRefStm a cross-reference
// stream for the page tree, which lies in an object stream.
std::string hybrid() {
  std::string pdf = "%PDF-1.5\n";
  std::vector<std::size_t> offsets(8, 0);
  const auto add = [&](int number, const std::string& text) {
    offsets[number] = pdf.size();
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", number, text);
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(3, PAGE);
  add(4, PAGE);
  const std::string index = "2 0 ";
  const std::string node = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  add(5, fmt::format("<< /Type /ObjStm /N 1 /First {} /Length {} >>\nstream\n{}{}\nendstream",
                     index.size(), index.size() + node.size(), index, node));
  // Entries of /W [1 2 1]: object 2 in stream 5, objects 5 and 6 plainly.
  std::string rows;
  const auto row = [&](int type, std::size_t second, int third) {
    rows += static_cast<char>(type);
    rows += static_cast<char>((second >> 8) & 0xFF);
    rows += static_cast<char>(second & 0xFF);
    rows += static_cast<char>(third);
  };
  row(2, 5, 0);
  offsets[6] = pdf.size();
  row(1, offsets[5], 0);
  row(1, offsets[6], 0);
  pdf += fmt::format(
      "6 0 obj\n<< /Type /XRef /Size 7 /W [1 2 1] /Index [2 1 5 2] /Length {} >>\nstream\n",
      rows.size());
  pdf += rows + "\nendstream\nendobj\n";
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  pdf += fmt::format("{:010} 00000 n \n", offsets[1]);
  pdf += "0000000000 00000 f \n";
  pdf += fmt::format("{:010} 00000 n \n{:010} 00000 n \n", offsets[3], offsets[4]);
  pdf += fmt::format("trailer\n<< /Size 7 /Root 1 0 R /XRefStm {} >>\nstartxref\n{}\n%%EOF\n",
                     offsets[6], xref);
  return pdf;
}

struct WalkCase {
  std::string name;
  std::string bytes;
  // The answers of the walk of the file alone and of the walk through the
  // library's loading.
  std::optional<QuickCount> file;
  std::optional<QuickCount> loaded;
};

class PageTreeWalkTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return fs::path(dir_.path()) / name; }

  std::string qpdf_written(int pages) const {
    testing::make_pdf(file("written.pdf"), pages);
    return read_bytes(file("written.pdf"));
  }

  std::string owner_password_only(const std::string& bytes) const {
    write_bytes(file("plain.pdf"), bytes);
    testing::ChildOptions options;
    options.args = {"--encrypt",
                    "",
                    "owner",
                    "256",
                    "--",
                    file("plain.pdf").string(),
                    file("encrypted.pdf").string()};
    // 3: written, with warnings about the input.
    const int status = testing::run_child("/usr/bin/qpdf", options).exit_status;
    EXPECT_TRUE(status == 0 || status == 3) << status;
    return read_bytes(file("encrypted.pdf"));
  }

  testing::TempDir dir_;
};

TEST_F(PageTreeWalkTest, CountsWhatTheLibraryCountsOrLeavesTheTreeToIt) {
  std::string no_version = testing::make_pdf(2);
  no_version.replace(5, 3, "x.y");
  std::string short_entries = testing::make_pdf(3);
  for (std::size_t at = short_entries.find(" n \n"); at != std::string::npos;
       at = short_entries.find(" n \n", at)) {
    short_entries.replace(at, 4, " n\n");
  }
  const std::vector<WalkCase> cases = {
      {"qpdf's own writing of 250 pages", qpdf_written(250), counted(250), counted(250)},
      {"a cross-reference table of ours", testing::make_pdf(3), counted(3), counted(3)},
      {"an empty page tree", qpdf_written(0), counted(0), counted(0)},
      {"an owner password only", owner_password_only(testing::make_pdf(2)), LEFT, counted(2)},
      {"an owner password only, pages in object streams",
       owner_password_only(hostile::pdf_with_links(12, 3)), LEFT, counted(12)},
      {"nested page trees", pdf_of_objects(NESTED), counted(4), counted(4)},
      {"nested page trees in object streams",
       hostile::pdf_of_objects_in_streams(NESTED, [](int) { return true; }), counted(4),
       counted(4)},
      {"nodes in object streams, pages written plainly",
       hostile::pdf_of_objects_in_streams(NESTED, [](int number) { return number != 4; }),
       counted(4), counted(4)},
      {"pages with links in object streams", hostile::pdf_with_links(60, 40), counted(60),
       counted(60)},
      {"pages with links as the library writes them",
       hostile::with_object_streams(hostile::pdf_with_links(60, 40)), counted(60), counted(60)},
      {"a tree the library writes, nested", hostile::with_object_streams(pdf_of_objects(NESTED)),
       counted(4), counted(4)},
      {"a hybrid file", hybrid(), counted(2), counted(2)},
      {"an update that adds a page",
       updated(NESTED,
               {{7, "<< /Type /Pages /Parent 6 0 R /Kids [9 0 R 10 0 R] /Count 2 >>"}, {10, PAGE}}),
       counted(5), counted(5)},
      {"an update whose new tree hides the old one",
       updated(NESTED, {{2, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>"}}), counted(1), counted(1)},
      {"a page without /Type", tree("3 0 R 4 0 R", {PAGE, "<< /MediaBox [0 0 595 842] >>"}),
       counted(2), counted(2)},
      {"a /Count that says 999", tree("3 0 R", {PAGE}, "/Type /Pages /Count 999"), counted(1),
       counted(1)},
      {"a /Count that says 0 over two pages",
       tree("3 0 R 4 0 R", {PAGE, PAGE}, "/Type /Pages /Count 0"), counted(2), counted(2)},
      {"/Kids and /Type inside a page's dictionaries",
       tree("3 0 R", {"<< /Type /Page /Resources << /Kids [4 0 R] /Type /Pages >> "
                      "/Annots [<< /Kids [4 0 R] >>] /MediaBox [0 0 595 842] >>",
                      PAGE}),
       counted(1), counted(1)},
      {"/Kids in a page's strings and comments",
       tree("3 0 R", {"<< /Type /Page /Title (/Kids [4 0 R] \\) (nested /Kids)) "
                      "% /Kids [4 0 R]\n/Note <2F4B696473205B34203020525D> >>",
                      PAGE}),
       counted(1), counted(1)},
      {"/Kids after a vertical tab",
       tree("3 0 R 4 0 R", {"<< /Type /Pages /Kids\v[5 0 R 6 0 R] /Count 2 >>", PAGE, PAGE, PAGE}),
       counted(3), counted(3)},
      {"a page twice (the library copies it)", tree("3 0 R 3 0 R", {PAGE}), counted(2), counted(2)},
      {"a node twice", tree("3 0 R 3 0 R", {"<< /Type /Pages /Kids [4 0 R] /Count 1 >>", PAGE}),
       NODE_TWICE, NODE_TWICE},
      {"a loop", tree("3 0 R", {"<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}), NODE_TWICE,
       NODE_TWICE},
      {"a key written with # escapes",
       tree("3 0 R", {"<< /Type /Pages /K#69ds [4 0 R 5 0 R] /Count 2 >>", PAGE, PAGE}), LEFT,
       LEFT},
      {"a page that is a stream",
       tree("3 0 R", {"<< /Type /Page /Length 0 >>\nstream\n\nendstream"}), LEFT, LEFT},
      {"/Kids as an object of its own", hostile::pages_left_to_the_library(3), LEFT, LEFT},
      {"a kid missing from the file", tree("3 0 R 9 0 R", {PAGE}), LEFT, LEFT},
      {"a catalog that names a page as its tree",
       pdf_of_objects({"<< /Type /Catalog /Pages 3 0 R >>",
                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R >>"}),
       LEFT, LEFT},
      {"bytes before the header", "garbage\n" + testing::make_pdf(2), LEFT, LEFT},
      {"a header without a version", no_version, LEFT, LEFT},
      {"table entries of 19 bytes", short_entries, LEFT, counted(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto library = library_walk(c.bytes);
    const auto alone = file_walk(c.bytes);
    const auto loaded = loaded_walk(c.bytes);
    EXPECT_EQ(shown(alone), shown(c.file));
    EXPECT_EQ(shown(loaded), shown(c.loaded));
    EXPECT_TRUE(agrees(alone, library)) << shown(alone);
    EXPECT_TRUE(agrees(loaded, library)) << shown(loaded);
    // What the program answers: the library's count, or its refusal.
    write_bytes(file("case.pdf"), c.bytes);
    const PageTree answered = read_page_tree(file("case.pdf"));
    if (library) {
      EXPECT_FALSE(answered.refusal) << answered.cause;
      EXPECT_EQ(answered.pages, *library);
    } else {
      EXPECT_EQ(answered.refusal, Refusal::damaged);
    }
  }
}

// Every byte value at every place between the tokens of a node, plainly in the
// file and inside an object stream: the quick walks read it as the library
// does, or leave the tree to it; white space never leaves it.
TEST(PageTreeBytes, EveryByteBetweenANodesTokensIsReadAsTheLibraryReadsIt) {
  // Node 3 under the root, beside page 4; its kids are pages 5 and 6. Each
  // "_" is a place where a byte goes.
  const std::string node = "<<_/Type_/Pages_/Kids_[_5_0_R_6 0 R]_/Count_2_>>";
  const std::string header = "3_0_obj_";
  const std::string end = "_endobj";
  const auto with_byte = [](std::string text, std::size_t place, char byte) {
    std::size_t seen = 0;
    for (char& c : text) {
      if (c != '_') continue;
      c = seen++ == place ? byte : ' ';
    }
    return text;
  };
  const auto places = [](const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '_'));
  };
  const auto plain = [&](const std::string& object) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    const std::vector<std::string> texts = {
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj",
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>\nendobj",
        object,
        "4 0 obj\n" + PAGE + "\nendobj",
        "5 0 obj\n" + PAGE + "\nendobj",
        "6 0 obj\n" + PAGE + "\nendobj"};
    for (const auto& text : texts) {
      offsets.push_back(pdf.size());
      pdf += text + "\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 7\n0000000000 65535 f \n";
    for (auto offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
    return pdf + fmt::format("trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
  };
  const auto in_stream = [&](const std::string& object) {
    return hostile::pdf_of_objects_in_streams(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
         object, PAGE, PAGE, PAGE},
        [](int number) { return number == 3; }, false);
  };
  const std::string whole = header + node + end;
  std::vector<std::string> disagreements;
  int counted_with_space = 0;
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t place = 0; place < places(whole); ++place) {
      files.emplace_back(fmt::format("plainly, place {}", place),
                         plain(with_byte(whole, place, byte)));
    }
    // Inside an object stream the same reader reads the same node: only where
    // the object starts and a gap of each kind between its tokens.
    for (std::size_t place : {0, 3, 5}) {
      files.emplace_back(fmt::format("in a stream, place {}", place),
                         in_stream(with_byte(node, place, byte)));
    }
    const bool space = byte_class(byte) == ByteClass::space;
    for (const auto& [where, bytes] : files) {
      const auto [loaded, library] = loaded_and_library_walks(bytes);
      for (const auto& walk : {file_walk(bytes), loaded}) {
        if (!agrees(walk, library)) {
          disagreements.push_back(fmt::format("byte {:#04x} {}: {} against the library's {}", value,
                                              where, shown(walk),
                                              library ? std::to_string(*library) : "refusal"));
        }
        // The library reads white space as white space, and so do the walks.
        if (space && !walk) {
          disagreements.push_back(
              fmt::format("white space {:#04x} {} left to the library", value, where));
        }
        counted_with_space += space && walk ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(disagreements, std::vector<std::string>{});
  EXPECT_GT(counted_with_space, 0);
}

// A tree of any depth gets an answer: the quick walk counts it without
// recursion; a deep tree that only the library can read is refused before the
// library's recursive walk would overflow the stack.
TEST_F(PageTreeWalkTest, NoTreeIsTooDeepForAnAnswer) {
  const std::string deep = hostile::deep_page_tree(30'000);
  EXPECT_EQ(shown(file_walk(deep)), shown(counted(1)));
  EXPECT_EQ(shown(loaded_walk(deep)), shown(counted(1)));
  write_bytes(file("deep.pdf"), deep);
  const PageTree answered = read_page_tree(file("deep.pdf"));
  EXPECT_FALSE(answered.refusal) << answered.cause;
  EXPECT_EQ(answered.pages, 1u);

  // The same chains behind a catalog whose /Pages is the root itself, not a
  // reference: the quick walks leave them to the library.
  const auto left_to_library = [](int levels) {
    std::string pdf = hostile::deep_page_tree(levels);
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.replace(pdf.find(catalog), catalog.size(),
                "<< /Type /Catalog /Pages << /Type /Pages /Kids [2 0 R] >> >>");
    return pdf;
  };
  struct Case {
    int levels;
    std::optional<std::uint64_t> pages;  // none: refused as too deep
  };
  for (const Case& c :
       {Case{static_cast<int>(LIBRARY_WALK_DEPTH) - 1, 1},
        Case{static_cast<int>(LIBRARY_WALK_DEPTH), std::nullopt}, Case{30'000, std::nullopt}}) {
    SCOPED_TRACE(c.levels);
    const std::string bytes = left_to_library(c.levels);
    EXPECT_EQ(shown(file_walk(bytes)), shown(LEFT));
    EXPECT_EQ(library_walk(bytes), c.pages);
    write_bytes(file("deep.pdf"), bytes);
    const PageTree refused = read_page_tree(file("deep.pdf"));
    if (c.pages) {
      EXPECT_FALSE(refused.refusal) << refused.cause;
      EXPECT_EQ(refused.pages, *c.pages);
    } else {
      EXPECT_EQ(refused.refusal, Refusal::damaged);
      EXPECT_EQ(refused.cause, fmt::format("页面树超过 {} 层", LIBRARY_WALK_DEPTH));
    }
  }
}

// Pages that alternate between two large object streams, in whatever order:
// each stream is decoded once.
TEST(PageTreeObjects, EachObjectStreamIsDecodedOnceWhateverThePageOrder) {
  ObjectTable table;
  std::string kids;
  for (std::uint32_t page = 3; page < 23; ++page) {
    table.add(page, ObjectTable::Entry::in_stream, 0, page % 2 == 0 ? 100 : 101);
    kids += fmt::format("{} 0 R ", page);
  }
  table.add(2, ObjectTable::Entry::plain, 0, 9);
  table.add(100, ObjectTable::Entry::plain, 0, 9);
  table.add(101, ObjectTable::Entry::plain, 0, 9);
  const std::string file =
      fmt::format("%PDF-1.7\n2 0 obj << /Type /Pages /Kids [{}] >> endobj\nxref\n", kids);
  int decoded = 0;
  const auto read_stream = [&](std::uint32_t number, const ObjectTable&) {
    ++decoded;
    // Each page of this stream, then spaces up to some 10 MiB.
    std::string index;
    std::string bodies;
    for (std::uint32_t page = number == 100 ? 4 : 3; page < 23; page += 2) {
      index += fmt::format("{} {} ", page, bodies.size());
      bodies += PAGE + "\n";
    }
    return ObjectStream::read(index + bodies + std::string(10U << 20, ' '), 10,
                              static_cast<std::int64_t>(index.size()));
  };
  PdfObjects objects(file, std::move(table), read_stream);
  EXPECT_EQ(shown(count_page_tree(objects, ObjectId{2, 0})), shown(counted(20)));
  EXPECT_EQ(decoded, 2);
}

// More pages than a PDF may have: the walk stops past the limit, whatever the
// rest holds.
TEST(PageTreeLimits, AWalkStopsOncePastTheMostPagesAPdfMayHave) {
  const auto counted_pages = file_walk(hostile::page_listed(MAX_PDF_PAGES + 5));
  ASSERT_TRUE(counted_pages);
  EXPECT_EQ(counted_pages->pages, MAX_PDF_PAGES + 1);
  EXPECT_EQ(shown(file_walk(hostile::page_listed(MAX_PDF_PAGES))), shown(counted(MAX_PDF_PAGES)));
}

// A node read straight from the file: what it takes, and what it leaves to
// the library.
TEST(PageNodeScan, ReadsPlainNodesAndRefusesAnythingUnusual) {
  struct Case {
    const char* name;
    std::string object;
    std::optional<PageNode> node;
  };
  const auto kids = [](std::vector<ObjectId> ids) { return PageNode{true, std::move(ids), false}; };
  const PageNode page{};
  const std::vector<Case> cases = {
      {"a node", "7 0 obj\n<< /Type /Pages /Kids [8 0 R 9 2 R] /Count 2 >>\nendobj",
       kids({{8, 0}, {9, 2}})},
      {"a page", "7 0 obj << /Type /Page /MediaBox [0 0 595.5 -842] >> endobj", page},
      {"a node with /Parent", "7 0 obj<</Kids[]/Parent 2 0 R>>endobj", PageNode{true, {}, true}},
      {"comments between the tokens", "7 0 obj %c\n<< %c\n/Kids %c\n[ 8 %c\n0 R ] >> %c\nendobj",
       kids({{8, 0}})},
      {"vertical tabs and form feeds between the tokens",
       "7\v0\fobj\v<<\v/Kids\v[\f8\v0\vR\v]\f>>\vendobj", kids({{8, 0}})},
      {"strings, hex strings and nesting",
       "7 0 obj << /A (a\\)b(c)d) /B <0a\v1F> /C [[<< /D [1 2 R] >>]] /E true /F null >> endobj",
       page},
      {"another object at the offset", "6 0 obj << /Type /Page >> endobj", std::nullopt},
      {"another generation", "7 1 obj << /Type /Page >> endobj", std::nullopt},
      {"a stream", "7 0 obj << /Length 0 >> stream\n\nendstream endobj", std::nullopt},
      {"no endobj", "7 0 obj << /Type /Page >> 8 0 obj", std::nullopt},
      {"the file ending inside", "7 0 obj << /Type /Page /Title (open", std::nullopt},
      {"/Kids twice", "7 0 obj << /Kids [] /Kids [8 0 R] >> endobj", std::nullopt},
      {"/Type twice", "7 0 obj << /Type /Page /Type /Pages >> endobj", std::nullopt},
      {"a direct kid", "7 0 obj << /Kids [<< /Type /Page >>] >> endobj", std::nullopt},
      {"a null kid", "7 0 obj << /Kids [null] >> endobj", std::nullopt},
      {"a kid numbered 0", "7 0 obj << /Kids [0 0 R] >> endobj", std::nullopt},
      {"/Kids of null", "7 0 obj << /Kids null >> endobj", std::nullopt},
      {"a key without a value", "7 0 obj << /Type /Page /Rotate >> endobj", std::nullopt},
      {"a value without a key", "7 0 obj << /Type /Page 90 >> endobj", std::nullopt},
      {"an unknown keyword", "7 0 obj << /Type /Page /Rotate ninety >> endobj", std::nullopt},
      {"a bad hex string", "7 0 obj << /Type /Page /A <0g> >> endobj", std::nullopt},
      {"braces", "7 0 obj << /Type /Page /A { } >> endobj", std::nullopt},
      {"nesting too deep",
       "7 0 obj << /A " + std::string(PAGE_NODE_NESTING + 1, '[') +
           std::string(PAGE_NODE_NESTING + 1, ']') + " >> endobj",
       std::nullopt},
      {"nesting as deep as allowed",
       "7 0 obj << /A " + std::string(PAGE_NODE_NESTING - 1, '[') +
           std::string(PAGE_NODE_NESTING - 1, ']') + " >> endobj",
       page},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "%PDF-1.4\n" + c.object + "\nxref\n";
    const auto node = scan_page_node(file, 9, ObjectId{7, 0});
    ASSERT_EQ(node.has_value(), c.node.has_value());
    if (!node) continue;
    EXPECT_EQ(node->has_kids, c.node->has_kids);
    EXPECT_EQ(node->kids, c.node->kids);
    EXPECT_EQ(node->has_parent, c.node->has_parent);
  }
  EXPECT_EQ(scan_page_node("%PDF-1.4\n", 40, ObjectId{7, 0}), std::nullopt);
  // The library takes an object at the very end of the file, with nothing
  // but white space after "endobj", for a damaged one.
  EXPECT_EQ(scan_page_node("%PDF-1.4\n7 0 obj << /Kids [] >> endobj \n", 9, ObjectId{7, 0}),
            std::nullopt);
}

}  // namespace
}  // namespace orvane::pdf_examine
