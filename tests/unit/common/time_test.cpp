#include "common/time.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono;

Timestamp at(std::int64_t ns) { return Timestamp(nanoseconds(ns)); }

// 2024-05-01T08:30:00Z
constexpr std::int64_t BASE = 1714552200LL * 1'000'000'000;

TEST(TimeFormat, FewestExactFractionDigits) {
  struct Case {
    std::int64_t ns;
    const char* api;
  };
  const Case cases[] = {
      {BASE, "2024-05-01T08:30:00Z"},
      {BASE + 123'000'000, "2024-05-01T08:30:00.123Z"},
      {BASE + 120'000'000, "2024-05-01T08:30:00.120Z"},
      {BASE + 123'456'000, "2024-05-01T08:30:00.123456Z"},
      {BASE + 100'000, "2024-05-01T08:30:00.000100Z"},
      {BASE + 1, "2024-05-01T08:30:00.000000001Z"},
      {BASE + 999'999'999, "2024-05-01T08:30:00.999999999Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-1'000'000, "1969-12-31T23:59:59.999Z"},
      {951782400LL * 1'000'000'000, "2000-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_api_time(at(c.ns)), c.api) << c.ns;
    std::string store = c.api;
    store.replace(store.size() - 1, 1, "+00:00");
    EXPECT_EQ(format_store_time(at(c.ns)), store) << c.ns;
  }
}

TEST(TimeParse, AcceptsOffsetsSeparatorsAndFractions) {
  struct Case {
    const char* text;
    const char* utc;
  };
  const Case cases[] = {
      {"2024-05-01T08:30:00Z", "2024-05-01T08:30:00Z"},
      {"2024-05-01t08:30:00z", "2024-05-01T08:30:00Z"},
      {"2024-05-01 08:30:00Z", "2024-05-01T08:30:00Z"},
      {"2024-05-01T08:30:00+00:00", "2024-05-01T08:30:00Z"},
      {"2024-05-01T08:30:00-00:00", "2024-05-01T08:30:00Z"},
      {"2024-05-01T10:30:00+02:00", "2024-05-01T08:30:00Z"},
      {"2024-05-01T00:30:00-08:45", "2024-05-01T09:15:00Z"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00Z"},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
      {"2024-05-01T08:30:00.5Z", "2024-05-01T08:30:00.500Z"},
      {"2024-05-01T08:30:00.000001Z", "2024-05-01T08:30:00.000001Z"},
      {"2024-05-01T08:30:00.123456789+05:30", "2024-05-01T03:00:00.123456789Z"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
      {"2262-04-11T23:47:15.999999999Z", "2262-04-11T23:47:15.999999999Z"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(format_api_time(*parsed), c.utc) << c.text;
  }
}

TEST(TimeParse, RejectsBadTextAndImpossibleDates) {
  const char* bad[] = {
      "",
      "2024-05-01",
      "2024-05-01T08:30:00",
      "2024-05-01T08:30Z",
      "2024-05-01X08:30:00Z",
      "2024-5-01T08:30:00Z",
      "24-05-01T08:30:00Z",
      " 2024-05-01T08:30:00Z",
      "2024-05-01T08:30:00Z ",
      "2024-05-01T08:30:00Zx",
      "2024-05-01T08:30:00.Z",
      "2024-05-01T08:30:00.1234567890Z",
      "2024-05-01T08:30:00+0200",
      "2024-05-01T08:30:00+02",
      "2024-05-01T08:30:00+24:00",
      "2024-05-01T08:30:00+02:60",
      "2024-00-10T08:30:00Z",
      "2024-13-10T08:30:00Z",
      "2024-05-00T08:30:00Z",
      "2024-04-31T08:30:00Z",
      "2024-02-30T08:30:00Z",
      "2023-02-29T08:30:00Z",
      "1900-02-29T08:30:00Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T08:60:00Z",
      "2024-05-01T08:30:61Z",
      "9999-12-31T23:59:59Z",
      "0001-01-01T00:00:00Z",
      "2024-05-01T08:30:00+02:00\n",
      "２０２４-05-01T08:30:00Z",
  };
  for (const char* text : bad) {
    auto parsed = parse_rfc3339(text);
    EXPECT_FALSE(parsed.ok()) << text << " gave " << format_api_time(*parsed);
  }
}

TEST(TimeParse, StoredFormRoundTrips) {
  for (std::int64_t ns :
       {BASE, BASE + 7, BASE + 42'000, BASE + 42'000'000, std::int64_t{-1'500'000'001}}) {
    auto parsed = parse_rfc3339(format_store_time(at(ns)));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->time_since_epoch().count(), ns);
  }
}

TEST(Time, UnixMillisFloors) {
  EXPECT_EQ(unix_millis(at(1'500'999'999)), 1500);
  EXPECT_EQ(unix_millis(at(-1)), -1);
  EXPECT_EQ(unix_millis(at(BASE)), 1714552200000LL);
}

TEST(Time, TestClockCanBeSetAndRestored) {
  set_clock_for_tests([] { return Timestamp(nanoseconds(BASE)); });
  EXPECT_EQ(format_api_time(now_utc()), "2024-05-01T08:30:00Z");
  set_clock_for_tests(nullptr);
  const auto system = time_point_cast<nanoseconds>(system_clock::now());
  EXPECT_LT(abs(now_utc() - system), seconds(5));
}

}  // namespace
}  // namespace orvane
