// The shared text helpers: hex digits, blanks and percent-decoding.
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(TextHelpers, HexDigitValues) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  for (const char c : {'g', 'G', ' ', '%', '\0', '\xff'}) EXPECT_EQ(hex_digit_value(c), -1) << c;
}

TEST(TextHelpers, TrimBlanksTakesSpacesAndTabsOnly) {
  EXPECT_EQ(trim_blanks(" \t a b \t"), "a b");
  EXPECT_EQ(trim_blanks("\na\r"), "\na\r");
  EXPECT_EQ(trim_blanks(" \t "), "");
}

TEST(TextHelpers, PercentDecodingKeepsMalformedEscapes) {
  struct Case {
    std::string_view in;
    std::string_view kept;   // PlusSign::kept
    std::string_view space;  // PlusSign::space
  };
  const Case cases[] = {
      {"a%20b", "a b", "a b"},
      {"%E6%96%87.pdf", "\xE6\x96\x87.pdf", "\xE6\x96\x87.pdf"},
      {"100%", "100%", "100%"},
      {"%4", "%4", "%4"},
      {"%zz%41", "%zzA", "%zzA"},
      {"a+b%2B", "a+b+", "a b+"},
      {"%00", std::string_view("\0", 1), std::string_view("\0", 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in), c.kept) << c.in;
    EXPECT_EQ(percent_decode(c.in, PlusSign::space), c.space) << c.in;
  }
}

}  // namespace
}  // namespace orvane
