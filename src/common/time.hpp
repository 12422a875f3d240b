// UTC instants and their RFC 3339 text forms.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvane {

// An instant in UTC with nanosecond precision: whole seconds since
// 1970-01-01T00:00:00Z and the nanoseconds into that second. The text forms
// below cover the years 0000 to 9999 (UTC), every instant RFC 3339 can name.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999'999'999

  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;

  // The instant of a system clock reading.
  static Timestamp from_system(std::chrono::system_clock::time_point t);
  // As a system clock reading; an instant beyond the clock's range (about
  // 1677 to 2262) gives the nearest end of that range.
  std::chrono::system_clock::time_point to_system() const;

  // The instant `d` later (earlier for a negative `d`).
  friend Timestamp operator+(Timestamp t, std::chrono::nanoseconds d);
  friend Timestamp operator-(Timestamp t, std::chrono::nanoseconds d) { return t + (-d); }
};

// The current time from the process clock (replaceable in tests).
Timestamp now_utc();

// Tests may fix the clock; an empty function restores the system clock.
void set_clock_for_tests(Timestamp (*clock)());

// "2024-05-01T08:30:00.123+00:00": the stored form, with 0, 3, 6 or 9 fraction
// digits (the fewest that hold the value exactly).
std::string format_store_time(Timestamp t);

// "2024-05-01T08:30:00.123Z": the API form, same fraction rule.
std::string format_api_time(Timestamp t);

// "Sun, 06 Nov 1994 08:49:37 GMT": the date form of HTTP (whole seconds).
std::string format_http_date(Timestamp t);

// Reads RFC 3339 date-time text with any offset ("Z", "z" or "+hh:mm"),
// "T", "t" or a space between date and time, and a fraction of one or more
// digits (read to the nanosecond; later digits are dropped).
// The instant must lie in the years 0000 to 9999 once moved to UTC, so that
// the forms above can write it.
Result<Timestamp> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch.
long long unix_millis(Timestamp t);

}  // namespace orvane
