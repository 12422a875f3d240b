/*
 * Checks how version texts are parsed and how they compare with SERVER_VERSION. Both parse_version
 * and update_available report malformed text with the same message.
 */
#include <gtest/gtest.h>

#include "updates/version.hpp"

namespace orvane::updates {
namespace {

TEST(Version, ReadsThreeNumbersWithoutLeadingZeros) {
  struct Case {
    std::string_view text;
    std::optional<Version> expected;
  };
  // An expected nullopt means the text must be refused. 18446744073709551615 is the largest 64-bit
  // unsigned value, and one more is refused instead of wrapping to 0.
  const Case cases[] = {
      {"0.0.0", Version{0, 0, 0}},
      {"10.20.30", Version{10, 20, 30}},
      {"+1.2.3", Version{1, 2, 3}},
      {"18446744073709551615.0.0", Version{18446744073709551615ull, 0, 0}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"+.1.1", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_version(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed.ok()) << c.text;
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().message(), "版本号必须使用 X.Y.Z 格式") << c.text;
    }
  }
}

TEST(Version, NewerOnlyAboveTheServersOwn) {
  // Pins the version the two lists below are built around, so a new server version means changing
  // the lists too.
  EXPECT_EQ(SERVER_VERSION, "0.1.10");
  // Equal is not newer, and parts compare as numbers: 0.1.9 is below 0.1.10 although "9" sorts
  // after "1" as text.
  for (auto older : {"0.1.10", "0.0.99", "0.1.9"}) EXPECT_FALSE(*update_available(older)) << older;
  for (auto newer : {"0.1.11", "0.2.0", "1.0.0"}) EXPECT_TRUE(*update_available(newer)) << newer;
  EXPECT_EQ(update_available("1.0").error().message(), "版本号必须使用 X.Y.Z 格式");
}

}  // namespace
}  // namespace orvane::updates
