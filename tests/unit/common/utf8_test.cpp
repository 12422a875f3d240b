#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"打印机 é ✓ 😀", true},
      {std::string("nul\0inside", 10), true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},         // lone continuation
      {"abc\xE6\x89", false},  // cut short at the end
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"ok 打印", "ok 打印"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"a\xE6\x89"
       "b",
       "a\uFFFD"
       "b"},  // truncated three-byte form: one replacement
      {"\xE6\x89", "\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // never-valid lead bytes: one each
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate: lead, then two stray bytes
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xF0\x9F\x98\x80\x80", "😀\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
  }
}

TEST(Utf8, LengthDecodeAndAppendAgree) {
  const std::string text = "aé打😀";
  EXPECT_EQ(utf8_length(text), 4u);
  EXPECT_EQ(utf8_decode(text), std::u32string(U"aé打😀"));
  std::string out;
  for (char32_t cp : utf8_decode(text)) utf8_append(out, cp);
  EXPECT_EQ(out, text);
  std::string replaced;
  utf8_append(replaced, 0xD800);
  utf8_append(replaced, 0x110000);
  EXPECT_EQ(replaced, "\uFFFD\uFFFD");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n name \x0B\x0C", "name"},
      {"\u3000设备\u00A0", "设备"},
      {"\u2000\u200A\u2028\u2029\u202F\u205F\u1680\u0085x", "x"},
      {"a b", "a b"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {"\uFEFFx", "\uFEFFx"},
      {"x\u3000\u3000", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(Utf8, ControlCharactersAndLastChars) {
  EXPECT_TRUE(is_control_char(0x00));
  EXPECT_TRUE(is_control_char(0x1F));
  EXPECT_TRUE(is_control_char(0x7F));
  EXPECT_TRUE(is_control_char(0x9F));
  EXPECT_FALSE(is_control_char(0x20));
  EXPECT_FALSE(is_control_char(0xA0));
  EXPECT_FALSE(is_control_char(0x200B));

  EXPECT_EQ(utf8_last_chars("abcdef", 4), "cdef");
  EXPECT_EQ(utf8_last_chars("令牌😀末尾", 3), "😀末尾");
  EXPECT_EQ(utf8_last_chars("ab", 4), "ab");
  EXPECT_EQ(utf8_last_chars("abc", 0), "");
}

}  // namespace
}  // namespace orvane
