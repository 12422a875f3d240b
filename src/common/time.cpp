/*
 * Converts instants between a count of seconds with nanoseconds, the system clock and several text
 * forms. Formatting splits the seconds into a day number and a second of the day, then turns the
 * day number into a calendar date; parsing runs the other way and subtracts the offset. Negative
 * seconds stand for times before 1970, while the nanoseconds count forward from the second, so
 * divisions here have to round down. Reading the current time goes through a replaceable clock
 * pointer.
 */
#include "common/time.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orvane {
namespace {

using std::chrono::nanoseconds;

// Null means the system clock.
std::atomic<Timestamp (*)()> g_clock{nullptr};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, which puts the leap day last; January and February belong
  // to the year before.
  y -= m <= 2 ? 1 : 0;
  // A 400-year cycle has 146,097 days. Subtracting 399 makes the division round down for negative
  // years: -1 falls in era -1 as its year 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Five months from March on have 153 days. April 1 gives (153 + 2) / 5 = 31, the length of
  // March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, by the same March-based years and 400-year cycles.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. The last day of a cycle, 146096, becomes 145999, and
  // 145999 / 365 = 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 close the March-based year, so their calendar year is one higher.
  return {m <= 2 ? y + 1 : y, m, d};
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);
static_assert(civil_from_days(11017).year == 2000 && civil_from_days(11017).month == 3);

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// The instants the text forms can write: 0000-01-01T00:00:00Z up to
// 9999-12-31T23:59:59.999999999Z.
constexpr std::int64_t FIRST_SECOND = days_from_civil(0, 1, 1) * SECONDS_PER_DAY;
constexpr std::int64_t LAST_SECOND = days_from_civil(10000, 1, 1) * SECONDS_PER_DAY - 1;

// Whole days and the second of the day, for instants before 1970 too.
std::pair<std::int64_t, std::int64_t> split_days(std::int64_t seconds) {
  // Division truncates toward zero, so second -1 first gives day 0 and -1; the correction makes it
  // day -1, second 86,399.
  std::int64_t days = seconds / SECONDS_PER_DAY;
  std::int64_t secs = seconds % SECONDS_PER_DAY;
  if (secs < 0) {
    secs += SECONDS_PER_DAY;
    --days;
  }
  return {days, secs};
}

// Date and time of day in UTC followed by the shortest exact fraction.
std::string format_time(Timestamp t, std::string_view suffix) {
  const auto [days, secs] = split_days(t.seconds);
  const Civil c = civil_from_days(days);
  // The fraction is written in groups of three digits: 500,000,000 gives ".500" and 1,500 gives
  // ".000001500".
  const std::uint32_t frac = t.nanoseconds;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                secs / 3600, secs / 60 % 60, secs % 60);
  if (frac == 0) {
  } else if (frac % 1'000'000 == 0) {
    out += fmt::format(".{:03}", frac / 1'000'000);
  } else if (frac % 1'000 == 0) {
    out += fmt::format(".{:06}", frac / 1'000);
  } else {
    out += fmt::format(".{:09}", frac);
  }
  out += suffix;
  return out;
}

// A small cursor over the text being parsed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // Gives '\0' at the end, which is neither a digit nor a separator, so digits and expect fail
  // there without a bounds check.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  std::size_t pos() const { return pos_; }

  // Exactly `count` decimal digits.
  bool digits(int count, int& value) {
    // A failure leaves the digits read so far consumed; there is no way back to the start.
    value = 0;
    for (int i = 0; i < count; ++i) {
      const char ch = peek();
      if (ch < '0' || ch > '9') return false;
      value = value * 10 + (ch - '0');
      ++pos_;
    }
    return true;
  }

  // Must not be asked for '\0', which peek also returns at the end.
  bool expect(char ch) {
    if (peek() != ch) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Error bad_time(std::string_view text, std::string_view why) {
  return Error(fmt::format("invalid RFC 3339 date-time \"{}\": {}", text, why));
}

}  // namespace

Timestamp Timestamp::from_system(std::chrono::system_clock::time_point t) {
  const std::int64_t ns =
      std::chrono::floor<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / NANOS_PER_SECOND;
  std::int64_t frac = ns % NANOS_PER_SECOND;
  // Keeps the nanoseconds non-negative: -1 ns becomes second -1 with 999,999,999 ns.
  if (frac < 0) {
    frac += NANOS_PER_SECOND;
    --secs;
  }
  return Timestamp{secs, static_cast<std::uint32_t>(frac)};
}

std::chrono::system_clock::time_point Timestamp::to_system() const {
  using Clock = std::chrono::system_clock;
  const auto lowest = Timestamp::from_system(Clock::time_point::min());
  const auto highest = Timestamp::from_system(Clock::time_point::max());
  // Instants beyond the clock's range are clamped to its ends, because the nanoseconds since 1970
  // of a year such as 9999 do not fit in 64 bits.
  if (*this <= lowest) return Clock::time_point::min();
  if (*this >= highest) return Clock::time_point::max();
  const std::chrono::nanoseconds since_epoch(seconds * NANOS_PER_SECOND +
                                             std::int64_t{nanoseconds});
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch));
}

Timestamp operator+(Timestamp t, nanoseconds d) {
  std::int64_t secs = d.count() / NANOS_PER_SECOND;
  // The sum stays above -1 s and below 2 s, so one carry is enough. Adding -500 ms to 200,000,000
  // ns gives -300,000,000, hence 700,000,000 ns one second earlier.
  std::int64_t frac = d.count() % NANOS_PER_SECOND + std::int64_t{t.nanoseconds};
  if (frac < 0) {
    frac += NANOS_PER_SECOND;
    --secs;
  } else if (frac >= NANOS_PER_SECOND) {
    frac -= NANOS_PER_SECOND;
    ++secs;
  }
  return Timestamp{t.seconds + secs, static_cast<std::uint32_t>(frac)};
}

Timestamp now_utc() {
  if (auto* clock = g_clock.load(std::memory_order_acquire)) return clock();
  return Timestamp::from_system(std::chrono::system_clock::now());
}

// Passing null restores the system clock. The release store pairs with the acquire load in
// now_utc.
void set_clock_for_tests(Timestamp (*clock)()) { g_clock.store(clock, std::memory_order_release); }

std::string format_store_time(Timestamp t) { return format_time(t, "+00:00"); }

std::string format_api_time(Timestamp t) { return format_time(t, "Z"); }

std::string format_http_date(Timestamp t) {
  static constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed",
                                                               "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> MONTHS = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto [days, secs] = split_days(t.seconds);
  const Civil c = civil_from_days(days);
  // 1970-01-01 was a Thursday.
  const auto weekday = static_cast<std::size_t>(((days % 7) + 7 + 4) % 7);
  // The added 7 keeps the index non-negative before 1970: day -1 gives (-1 + 7 + 4) % 7 = 3,
  // "Wed". The fraction of the second is dropped.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", WEEKDAYS[weekday], c.day,
                     MONTHS[c.month - 1], c.year, secs / 3600, secs / 60 % 60, secs % 60);
}

Result<Timestamp> parse_rfc3339(std::string_view text) {
  // The syntax is read to the end before any date or time field is checked for range, so malformed
  // text is reported ahead of a wrong value.
  Reader r(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.digits(4, year) || !r.expect('-') || !r.digits(2, month) || !r.expect('-') ||
      !r.digits(2, day)) {
    return bad_time(text, "expected a date as YYYY-MM-DD");
  }
  const char sep = r.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') {
    return bad_time(text, "expected \"T\" between date and time");
  }
  r.expect(sep);
  if (!r.digits(2, hour) || !r.expect(':') || !r.digits(2, minute) || !r.expect(':') ||
      !r.digits(2, second)) {
    return bad_time(text, "expected a time as hh:mm:ss");
  }
  std::uint32_t frac_ns = 0;
  if (r.expect('.')) {
    // Any number of digits: those past the ninth name less than a
    // nanosecond and are dropped, so the instant never moves to the next
    // second.
    int count = 0;
    while (r.peek() >= '0' && r.peek() <= '9') {
      int digit = 0;
      r.digits(1, digit);
      // Counting goes on past nine but frac_ns stops growing, so it stays at or below 999,999,999
      // and fits in 32 bits.
      if (++count <= 9) frac_ns = frac_ns * 10 + static_cast<std::uint32_t>(digit);
    }
    if (count == 0) return bad_time(text, "expected fraction digits after \".\"");
    // Scales a short fraction to nanoseconds: ".5" is read as 5 and multiplied by ten eight times.
    for (int i = count; i < 9; ++i) frac_ns *= 10;
  }
  int offset_minutes = 0;
  const char zone = r.peek();
  if (zone == 'Z' || zone == 'z') {
    r.expect(zone);
  } else if (zone == '+' || zone == '-') {
    r.expect(zone);
    int oh = 0, om = 0;
    if (!r.digits(2, oh) || !r.expect(':') || !r.digits(2, om)) {
      return bad_time(text, "expected an offset as +hh:mm or -hh:mm");
    }
    if (oh > 23 || om > 59) return bad_time(text, "offset out of range");
    offset_minutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
  } else {
    return bad_time(text, "expected an offset (\"Z\", \"+hh:mm\" or \"-hh:mm\")");
  }
  if (!r.at_end()) return bad_time(text, "unexpected text after the offset");

  // The month has to be checked before the day, since days_in_month uses it as an index.
  if (month < 1 || month > 12) return bad_time(text, "month out of range");
  if (day < 1 || static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
    return bad_time(text, "day out of range");
  }
  if (hour > 23) return bad_time(text, "hour out of range");
  if (minute > 59) return bad_time(text, "minute out of range");
  // A leap second (":60") is accepted and counts as the first instant of the next minute.
  if (second > 60) return bad_time(text, "second out of range");

  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time is ahead of UTC for a positive offset, so the offset is subtracted: 12:00:00+02:00
  // is 10:00:00 UTC.
  const std::int64_t secs = days * SECONDS_PER_DAY + hour * 3'600 + minute * 60 + second -
                            std::int64_t{offset_minutes} * 60;
  // An offset can push a valid local date out of range: 0000-01-01T00:00:00+01:00 falls before
  // year 0 in UTC. A leap second at the end of 9999 is refused too.
  if (secs < FIRST_SECOND || secs > LAST_SECOND) {
    return bad_time(text, "date-time outside the years 0000 to 9999 in UTC");
  }
  return Timestamp{secs, frac_ns};
}

// Rounds down before 1970 as well: second -1 with 999,999,999 ns gives -1,000 + 999 = -1.
long long unix_millis(Timestamp t) { return t.seconds * 1'000 + t.nanoseconds / 1'000'000; }

}  // namespace orvane
