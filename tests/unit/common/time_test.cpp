#include "common/time.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono;

Timestamp at(std::int64_t ns) { return Timestamp{} + nanoseconds(ns); }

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
      // Digits past the nanosecond are dropped, never rounded into the next second.
      {"2024-05-01T08:30:00.1234567890Z", "2024-05-01T08:30:00.123456789Z"},
      {"2024-12-31T23:59:59.99999999999999999999+00:00", "2024-12-31T23:59:59.999999999Z"},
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
      "0000-01-01T00:00:00+00:01",
      "9999-12-31T23:59:59-00:01",
      "9999-12-31T23:59:60Z",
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
    EXPECT_EQ(*parsed, at(ns));
  }
}

// Every year RFC 3339 can write, far beyond the range of a 64-bit count of
// nanoseconds (1677 to 2262), reads and writes back exactly.
TEST(TimeParse, YearsZeroToNineThousandNineHundredNinetyNineKeepEveryNanosecond) {
  struct Case {
    const char* text;
    const char* store;
  };
  const Case cases[] = {
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00+00:00"},
      {"0000-02-29T12:00:00.000000001Z", "0000-02-29T12:00:00.000000001+00:00"},
      {"0001-01-01T00:00:00+00:00", "0001-01-01T00:00:00+00:00"},
      {"1600-03-01T08:00:00.5+08:00", "1600-03-01T00:00:00.500+00:00"},
      {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191+00:00"},
      {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808+00:00"},
      {"2300-06-15T12:34:56.123456Z", "2300-06-15T12:34:56.123456+00:00"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999+00:00"},
      {"0000-01-01T00:30:00-00:30", "0000-01-01T01:00:00+00:00"},
      {"9999-12-31T23:30:00+00:30", "9999-12-31T23:00:00+00:00"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(format_store_time(*parsed), c.store) << c.text;
    auto again = parse_rfc3339(format_store_time(*parsed));
    ASSERT_TRUE(again.ok()) << c.store;
    EXPECT_EQ(*again, *parsed) << c.store;
    std::string api = c.store;
    api.replace(api.size() - 6, 6, "Z");
    EXPECT_EQ(format_api_time(*parsed), api);
  }
  // Order follows the instant, also across the old limits.
  EXPECT_LT(*parse_rfc3339("1600-01-01T00:00:00Z"), *parse_rfc3339("1970-01-01T00:00:00Z"));
  EXPECT_LT(*parse_rfc3339("2300-01-01T00:00:00.000000001Z"),
            *parse_rfc3339("2300-01-01T00:00:00.000000002Z"));
  EXPECT_LT(*parse_rfc3339("2300-01-01T08:00:00+08:00"), *parse_rfc3339("2300-01-01T00:00:01Z"));
}

TEST(Time, AddsDurationsAcrossSecondBoundaries) {
  const Timestamp t{10, 900'000'000};
  EXPECT_EQ(t + milliseconds(200), (Timestamp{11, 100'000'000}));
  EXPECT_EQ(t - milliseconds(950), (Timestamp{9, 950'000'000}));
  EXPECT_EQ(t + hours(1), (Timestamp{3610, 900'000'000}));
  EXPECT_EQ(Timestamp{} - nanoseconds(1), (Timestamp{-1, 999'999'999}));
}

TEST(Time, UnixMillisFloors) {
  EXPECT_EQ(unix_millis(at(1'500'999'999)), 1500);
  EXPECT_EQ(unix_millis(at(-1)), -1);
  EXPECT_EQ(unix_millis(at(BASE)), 1714552200000LL);
}

TEST(Time, TestClockCanBeSetAndRestored) {
  set_clock_for_tests([] { return at(BASE); });
  EXPECT_EQ(format_api_time(now_utc()), "2024-05-01T08:30:00Z");
  set_clock_for_tests(nullptr);
  const auto system = system_clock::now();
  EXPECT_LT(abs(now_utc().to_system() - system), seconds(5));
  EXPECT_EQ(Timestamp::from_system(system).to_system(), system);
  // Beyond the system clock's range the conversion stops at its ends.
  EXPECT_EQ(parse_rfc3339("9999-01-01T00:00:00Z")->to_system(), system_clock::time_point::max());
  EXPECT_EQ(parse_rfc3339("0100-01-01T00:00:00Z")->to_system(), system_clock::time_point::min());
}

}  // namespace
}  // namespace orvane
