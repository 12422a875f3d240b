// The answer line of the examination program: what it writes reads back as
// written, and the server takes nothing but one line of that form.
#include "pdf-examine/answer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::pdf_examine {
namespace {

// Each case is checked in both directions against one literal line, so a change made alike to
// answer_line and parse_answer still fails here.
TEST(AnswerLine, WhatTheProgramWritesReadsBackAsWritten) {
  struct Case {
    std::string name;
    Answer answer;
    std::string line;
  };
  // The largest count is 2^64 - 1; the next number up, 18446744073709551616, stands among the
  // refused lines of the last test.
  const std::vector<Case> cases = {
      {"pages", pages_answer(2000), "pages\t2000\n"},
      {"the largest count", pages_answer(18446744073709551615ULL), "pages\t18446744073709551615\n"},
      {"pages of a PDF read up to its last end", pages_answer(74, 20455), "pages\t74\t20455\n"},
      {"nothing removed", removed_answer(0), "removed\t0\n"},
      {"encrypted", refused_answer(Refusal::encrypted, "invalid password"),
       "refused\tencrypted\tinvalid password\n"},
      {"a file error", refused_answer(Refusal::file, "Permission denied (os error 13)"),
       "refused\tfile\tPermission denied (os error 13)\n"},
      {"an empty cause", refused_answer(Refusal::damaged, ""), "refused\tdamaged\t\n"},
      {"an error and its causes",
       failed_answer(Error("无法校验分页调整后的 PDF").caused_by("一个数据流解码后超过 16 MB")),
       "failed\t无法校验分页调整后的 PDF\t一个数据流解码后超过 16 MB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_line(c.answer), c.line);
    auto read = parse_answer(c.line);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, c.answer);
  }
}

// Text from a hostile file (the library quotes it in its errors) cannot add
// a field or a line.
TEST(AnswerLine, CausesAreMadeFitForTheLine) {
  // The tabs, the newline, the CR and the 0x01 each become one space, so after the "x" the CR, the
  // 0x01 and the space already there make three. The bytes 0xff and 0xfe are not UTF-8, and each
  // becomes U+FFFD, written EF BF BD.
  const Answer answer =
      refused_answer(Refusal::damaged, "bad\ttoken\nrefused\tfile\tx\r\x01 \xff\xfe end");
  const std::string line = answer_line(answer);
  EXPECT_EQ(line, "refused\tdamaged\tbad token refused file x   \xEF\xBF\xBD\xEF\xBF\xBD end\n");
  auto read = parse_answer(line);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->refusal, Refusal::damaged);
  ASSERT_EQ(read->texts.size(), 1u);
}

TEST(AnswerLine, AnythingElseIsRefused) {
  // A number has one spelling: no sign, no leading zero, no space after it. "pages" takes one or
  // two numbers, "removed" just one, "refused" a known word and one text, "failed" at least one
  // text. Bad UTF-8 and control bytes are refused here, although answer_line replaces them when
  // writing.
  const std::vector<std::string> outputs = {
      "",
      "\n",
      "pages\t2000",
      "pages\t2000\n\n",
      "pages\t2000\npages\t3\n",
      "pages 2000\n",
      "pages\t\n",
      "pages\t-1\n",
      "pages\t+1\n",
      "pages\t007\n",
      "pages\t2000 \n",
      "pages\t18446744073709551616\n",
      "pages\t2000\textra\n",
      "pages\t2000\t\n",
      "pages\t2000\t1\t2\n",
      "removed\t1\t2\n",
      "removed\tmany\n",
      "refused\tdamaged\n",
      "refused\tlost\tcause\n",
      "refused\tdamaged\tone\ttwo\n",
      "refused\tdamaged\tbad \xff byte\n",
      "refused\tdamaged\tbell \x07\n",
      "failed\n",
      "PAGES\t1\n",
      "Segmentation fault\n",
  };
  for (const auto& output : outputs) {
    auto read = parse_answer(output);
    ASSERT_FALSE(read) << output;
    // The message is the same whatever was wrong, and does not quote the output.
    EXPECT_EQ(read.error().message(), "PDF 检查程序的输出无法识别");
  }
}

}  // namespace
}  // namespace orvane::pdf_examine
