// The quick walk of a page tree against the PDF library's own walk: over
// ordinary files and tricky trees it counts what the library counts, or leaves
// the tree to it; the page count that the program gives is the library's in
// every case.
#include "pdf-examine/page_tree_walk.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "fixtures/hostile/hostile_documents.hpp"
#include "pdf-examine/page_count.hpp"
#include "pdf-examine/page_node_scan.hpp"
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

// The library's own walk over the whole tree: its pages, or none when it
// gives up on the file.
std::optional<std::uint64_t> library_walk(const std::string& bytes) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("walked.pdf", bytes.data(), bytes.size());
    return pdf.getAllPages().size();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The quick walk over the file as the library loaded it.
std::optional<std::uint64_t> quick_walk(const std::string& bytes) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("walked.pdf", bytes.data(), bytes.size());
  return quick_page_count(pdf, bytes);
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

// A chain of `depth` nested nodes under the root, one page at its end.
std::string deep_tree(int depth) {
  std::vector<std::string> more;
  for (int level = 0; level < depth; ++level) {
    more.push_back(fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", 4 + level));
  }
  more.push_back(PAGE);
  return tree("3 0 R", more);
}

struct WalkCase {
  std::string name;
  std::string bytes;
  // The quick walk's own answer; none: it leaves the tree to the library.
  std::optional<std::uint64_t> quick;
};

class PageTreeWalkTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return fs::path(dir_.path()) / name; }

  std::string qpdf_written(int pages) const {
    testing::make_pdf(file("written.pdf"), pages);
    return read_bytes(file("written.pdf"));
  }

  std::string owner_password_only(int pages) const {
    testing::make_pdf(file("plain.pdf"), pages);
    testing::ChildOptions options;
    options.args = {"--encrypt",
                    "",
                    "owner",
                    "256",
                    "--",
                    file("plain.pdf").string(),
                    file("encrypted.pdf").string()};
    EXPECT_EQ(testing::run_child("/usr/bin/qpdf", options).exit_status, 0);
    return read_bytes(file("encrypted.pdf"));
  }

  testing::TempDir dir_;
};

TEST_F(PageTreeWalkTest, CountsWhatTheLibraryCountsOrLeavesTheTreeToIt) {
  const std::vector<WalkCase> cases = {
      {"qpdf's own writing of 250 pages", qpdf_written(250), 250},
      {"a cross-reference table of ours", testing::make_pdf(3), 3},
      {"an empty page tree", qpdf_written(0), 0},
      {"an owner password only", owner_password_only(2), 2},
      {"nested page trees",
       tree("3 0 R 5 0 R 6 0 R",
            {"<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 8 0 R] /Count 2 >>", PAGE, PAGE,
             "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R] /Count 1 >>",
             "<< /Type /Pages /Parent 6 0 R /Kids [9 0 R] /Count 1 >>", PAGE, PAGE}),
       4},
      {"a page without /Type", tree("3 0 R 4 0 R", {PAGE, "<< /MediaBox [0 0 595 842] >>"}), 2},
      {"a /Count that says 999", tree("3 0 R", {PAGE}, "/Type /Pages /Count 999"), 1},
      {"a /Count that says 0 over two pages",
       tree("3 0 R 4 0 R", {PAGE, PAGE}, "/Type /Pages /Count 0"), 2},
      {"/Kids and /Type inside a page's dictionaries",
       tree("3 0 R", {"<< /Type /Page /Resources << /Kids [4 0 R] /Type /Pages >> "
                      "/Annots [<< /Kids [4 0 R] >>] /MediaBox [0 0 595 842] >>",
                      PAGE}),
       1},
      {"/Kids in a page's strings and comments",
       tree("3 0 R", {"<< /Type /Page /Title (/Kids [4 0 R] \\) (nested /Kids)) "
                      "% /Kids [4 0 R]\n/Note <2F4B696473205B34203020525D> >>",
                      PAGE}),
       1},
      {"a page in an object stream",
       hostile::pdf_of_objects_in_streams(
           {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
            PAGE, PAGE},
           [](int number) { return number == 4; }),
       std::nullopt},
      {"every object in object streams", hostile::pages_in_object_streams(30), std::nullopt},
      {"a page twice", tree("3 0 R 3 0 R", {PAGE}), std::nullopt},
      {"a node twice", tree("3 0 R 3 0 R", {"<< /Type /Pages /Kids [4 0 R] /Count 1 >>", PAGE}),
       std::nullopt},
      {"a loop", tree("3 0 R", {"<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}), std::nullopt},
      {"a key written with # escapes",
       tree("3 0 R", {"<< /Type /Pages /K#69ds [4 0 R 5 0 R] /Count 2 >>", PAGE, PAGE}),
       std::nullopt},
      {"a page that is a stream",
       tree("3 0 R", {"<< /Type /Page /Length 0 >>\nstream\n\nendstream"}), std::nullopt},
      {"/Kids as an object of its own",
       pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                       "<< /Type /Pages /Kids 3 0 R /Count 1 >>", "[4 0 R]", PAGE}),
       std::nullopt},
      {"a kid missing from the file", tree("3 0 R 9 0 R", {PAGE}), std::nullopt},
      {"a catalog that names a page as its tree",
       pdf_of_objects({"<< /Type /Catalog /Pages 3 0 R >>",
                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R >>"}),
       std::nullopt},
      {"a tree deeper than the quick walk goes", deep_tree(QUICK_WALK_DEPTH + 4), std::nullopt},
      {"a tree as deep as the quick walk goes", deep_tree(QUICK_WALK_DEPTH - 2), 1},
      {"bytes before the header", "garbage\n" + testing::make_pdf(2), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto library = library_walk(c.bytes);
    const auto quick = quick_walk(c.bytes);
    EXPECT_EQ(quick, c.quick);
    if (quick) {
      EXPECT_EQ(quick, library);
    }
    // What the program answers: the library's count, or its refusal.
    write_bytes(file("case.pdf"), c.bytes);
    const PageTree counted = read_page_tree(file("case.pdf"));
    if (library) {
      EXPECT_FALSE(counted.refusal) << counted.cause;
      EXPECT_EQ(counted.pages, *library);
    } else {
      EXPECT_EQ(counted.refusal, Refusal::damaged);
    }
  }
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
      {"strings, hex strings and nesting",
       "7 0 obj << /A (a\\)b(c)d) /B <0a 1F> /C [[<< /D [1 2 R] >>]] /E true /F null >> endobj",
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
    const std::string file = "%PDF-1.4\n" + c.object + "\n";
    const auto node = scan_page_node(file, 9, ObjectId{7, 0});
    ASSERT_EQ(node.has_value(), c.node.has_value());
    if (!node) continue;
    EXPECT_EQ(node->has_kids, c.node->has_kids);
    EXPECT_EQ(node->kids, c.node->kids);
    EXPECT_EQ(node->has_parent, c.node->has_parent);
  }
  EXPECT_EQ(scan_page_node("%PDF-1.4\n", 40, ObjectId{7, 0}), std::nullopt);
}

}  // namespace
}  // namespace orvane::pdf_examine
