/*
 * Checks the small text and path rules that other code builds on: tidying paths, trimming, cutting
 * text into lines, comparing Unicode texts and making identifiers. Each test feeds literal input
 * to free functions, with no files or shared state involved.
 */
#include <gtest/gtest.h>

#include "OrvaneVivoCore/FilePaths.hpp"
#include "OrvaneVivoCore/Identifiers.hpp"
#include "OrvaneVivoCore/TextRules.hpp"

namespace orvane::vivo_core {
namespace {

// Paths are worked out from their text alone. A ".." at the root stays at the root, so
// "/a/b/../../.." ends as "/", and a relative path comes out absolute.
TEST(VivoFilePaths, StandardizesLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/..", "/a"}, {"/a/./b/", "/a/b"}, {"/../a", "/a"},
      {"/", "/"},        {"//a//b", "/a/b"},  {"/a/b/../../..", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(standardizePath(in), out) << in;
  EXPECT_EQ(standardizePath("x/../y").front(), '/');
  EXPECT_EQ(lastComponent("/a/Orvane Vivo.app"), "Orvane Vivo.app");
  EXPECT_EQ(parentPath("/a/b"), "/a");
  EXPECT_EQ(parentPath("/a"), "/");
}

TEST(VivoTextRules, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
  EXPECT_EQ(trimWhitespaceAndNewlines("  word \n"), "word");
  EXPECT_EQ(trimWhitespaceAndNewlines("\t\u3000a b\u2028\r\n"), "a b");
  EXPECT_EQ(trimWhitespaceAndNewlines(" \n\t "), "");
}

TEST(VivoTextRules, CutsLinesAtEveryBreakAndDropsEmptyOnes) {
  using Lines = std::vector<std::string>;
  // The literal is split after \x0B because a hex escape takes in every hex digit that follows,
  // and "d" is one.
  EXPECT_EQ(splitLines("a\r\nb\n\n c \x0B"
                       "d\u0085e\u2028f\u2029"),
            (Lines{"a", "b", " c ", "d", "e", "f"}));
  EXPECT_EQ(splitLines("\n\r\n"), Lines{});
  EXPECT_EQ(splitLines("   "), Lines{"   "});
}

TEST(VivoTextRules, TreatsCanonicallyEquivalentTextsAsEqual) {
  EXPECT_TRUE(sameText("caf\u00e9", "cafe\u0301"));
  EXPECT_FALSE(sameText("Prepare", "prepare"));
  // The two spellings of the accented letter differ in bytes, three against two, so a plain byte
  // comparison would miss this prefix.
  EXPECT_TRUE(hasCanonicalPrefix("/x/Cafe\u0301/a", "/x/Caf\u00e9/"));
  // One bad byte empties the whole text; the good part before it is not kept.
  EXPECT_EQ(utf8OrEmpty("ok\xff"), "");
  EXPECT_EQ(utf8OrEmpty("\xed\xa0\x80"), "");  // a surrogate
  EXPECT_EQ(lowercased("MACOS-ARM64.DMG"), "macos-arm64.dmg");
}

TEST(VivoIdentifiers, MakesUpperCaseVersion4Uuids) {
  const std::string a = makeUuidUpper();
  const std::string b = makeUuidUpper();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) || (a[i] >= 'A' && a[i] <= 'F'));
    }
  }
  // The digit at index 14 opens the third group and holds the UUID's version.
  EXPECT_EQ(a[14], '4');
}

}  // namespace
}  // namespace orvane::vivo_core
