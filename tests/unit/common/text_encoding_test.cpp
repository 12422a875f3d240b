#include "common/text_encoding.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"

namespace orvane {
namespace {

using namespace std::string_literals;

TEST(TextEncoding, Utf16StrictRefusesOddLengthsAndLoneSurrogates) {
  EXPECT_EQ(decode_utf16("\x2d\x4e\x87\x65"s, true), "中文");
  EXPECT_EQ(decode_utf16("\x4e\x2d\x65\x87"s, false), "中文");
  EXPECT_EQ(decode_utf16("\x3d\xd8\x00\xde"s, true), "\xF0\x9F\x98\x80");  // U+1F600
  EXPECT_EQ(decode_utf16("\x2d\x4e\x87"s, true), std::nullopt);
  EXPECT_EQ(decode_utf16("\x3d\xd8\x41\x00"s, true), std::nullopt);
  EXPECT_EQ(decode_utf16("\x00\xdc"s, true), std::nullopt);
}

TEST(TextEncoding, Windows1252FollowsTheWhatwgTable) {
  EXPECT_EQ(decode_windows1252("\x80\x89\xE9"s), "€‰é");
  // Unassigned bytes stand for their own code point instead of failing.
  EXPECT_EQ(decode_windows1252("\x81\x8D"s), "\u0081\u008D");
}

TEST(TextEncoding, TextPartsFollowTheirCharsetAndAByteOrderMark) {
  struct Case {
    std::string bytes;
    std::string charset;
    std::string text;
  };
  const Case cases[] = {
      {"A4", "", "A4"},
      {"\xE4\xB8\xAD", "utf-8", "中"},
      {"\xE4\xB8", "", "\uFFFD"},
      {"\x2d\x4e", "UTF-16LE", "中"},
      {"\x2d\x4e", "utf-16", "中"},
      {"\x4e\x2d", "utf-16be", "中"},
      {"\xE9", "ISO-8859-1", "é"},
      {"\x80", " windows-1252 ", "€"},
      {"\xE4\xB8\xAD", "x-unknown", "中"},
      // A byte-order mark decides over the label.
      {"\xEF\xBB\xBF\xE4\xB8\xAD", "latin1", "中"},
      {"\xFF\xFE\x2d\x4e", "", "中"},
      {"\xFE\xFF\x4e\x2d", "utf-8", "中"},
      {"\xFF\xFE\x2d", "", "\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(c.bytes, c.charset), c.text) << c.charset;
  }
}

TEST(Base64Url, RoundTripsAndReadsStrictly) {
  EXPECT_EQ(base64url_encode(""), "");
  EXPECT_EQ(base64url_encode("\xfb\xff"s), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), "\xfb\xff"s);
  EXPECT_EQ(base64url_decode(""), "");
  EXPECT_EQ(base64url_decode("YQ"), "a");
  // Padding, the standard alphabet, blanks, a length of 4k+1, stray bits.
  for (std::string bad : {"-_8=", "YQ==", "+/8", "ab cd", "abcde", "-_9", "YR"}) {
    EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace orvane
