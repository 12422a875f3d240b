/*
 * Checks that a CUPS request id is split at its last dash into a printer name and a job number,
 * and that the two can be joined again. One table holds ids that must parse, with the parts
 * expected from them. The other holds ids that must fail, all with one fixed message and no
 * underlying cause.
 */
#include "cups/request_id.hpp"

#include <string>

#include <gtest/gtest.h>

namespace orvane::cups {
namespace {

TEST(ParseRequestId, AcceptedIds) {
  struct Case {
    std::string text;
    std::string printer;
    std::int32_t job;
  };
  // The last dash divides the parts, so "Office-Printer-7" keeps its first dash in the printer
  // name. One plus sign and leading zeros are accepted in the number.
  const Case cases[] = {
      {"HP_LaserJet-42", "HP_LaserJet", 42},
      {"Office-Printer-7", "Office-Printer", 7},
      {"HP-+5", "HP", 5},
      {"HP-007", "HP", 7},
      {"HP-2147483647", "HP", 2147483647},
      {"a.b_c-1", "a.b_c", 1},
      {"HP--5", "HP-", 5},  // the printer part may end in "-"
      {std::string(127, 'p') + "-9", std::string(127, 'p'), 9},
  };
  for (const auto& c : cases) {
    auto id = parse_request_id(c.text);
    ASSERT_TRUE(id) << c.text;
    EXPECT_EQ(id->printer, c.printer) << c.text;
    EXPECT_EQ(id->job_id, c.job) << c.text;
    // Only the ending is compared, because the number is rebuilt in plain form: "HP-007" parses to
    // 7 and comes back ending in "7", not "007".
    EXPECT_EQ(make_request_id(id->printer, id->job_id).ends_with(std::to_string(c.job)), true);
  }
}

TEST(ParseRequestId, RejectedIds) {
  // Two entries sit just past a limit: 2147483648 is one above the largest int32 value, and 128
  // printer characters are one more than the 127 accepted above.
  const std::string rejected[] = {
      "HP-0",
      "HP-",
      "-5",
      "HP",
      "HP-2147483648",
      "HP-12a",
      "HP -3",
      "HP-++5",
      "HP-+-5",
      "HP-+",
      "HP- 5",
      "",
      "打印机-3",
      "HP-99999999999999999999",
      std::string(128, 'p') + "-1",
      "HP-5\n",
  };
  for (const auto& text : rejected) {
    auto id = parse_request_id(text);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error().message(), "打印任务编号无效") << text;
    EXPECT_TRUE(id.error().causes().empty());
  }
}

TEST(MakeRequestId, JoinsPrinterAndNumber) {
  EXPECT_EQ(make_request_id("HP_LaserJet_M110", 42), "HP_LaserJet_M110-42");
}

}  // namespace
}  // namespace orvane::cups
