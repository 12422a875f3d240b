// UTC instants and their RFC 3339 text forms.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvane {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// The current time from the process clock (replaceable in tests).
Timestamp now_utc();

// Tests may fix the clock; an empty function restores the system clock.
void set_clock_for_tests(Timestamp (*clock)());

// "2024-05-01T08:30:00.123+00:00": the stored form, with 0, 3, 6 or 9 fraction
// digits (the fewest that hold the value exactly).
std::string format_store_time(Timestamp t);

// "2024-05-01T08:30:00.123Z": the API form, same fraction rule.
std::string format_api_time(Timestamp t);

// Reads RFC 3339 date-time text with any offset ("Z", "z" or "+hh:mm"),
// "T", "t" or a space between date and time, and 1 to 9 fraction digits.
Result<Timestamp> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch.
long long unix_millis(Timestamp t);

}  // namespace orvane
