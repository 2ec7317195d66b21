// The system clock and the PC timer tick.
//
// The tick counter counts 1193182 / 65536 ticks a second since local midnight, as 32 bits,
// and starts again at 0 at midnight.  It runs on the monotonic clock from the time of day read
// at start-up, so that setting the clock or a change of daylight saving time moves nothing.
#pragma once

#include <cstdint>

namespace platform {

struct DateTime {
  int year = 1980;       // full year
  int month = 1;         // 1-12
  int day = 1;           // 1-31
  int dayOfWeek = 0;     // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

DateTime Now();                 // local date and time
DateTime LocalTime(std::int64_t unixSeconds);  // a moment (a file's time) as local time
// How far the local time zone was ahead of UTC, in minutes, at that local time (its
// daylight saving time as it was then); 0 for a time that is no date.
int UtcOffsetMinutes(const DateTime& local);
std::int64_t UnixSeconds();     // seconds since 1970-01-01 UTC, for the times files give in UTC

// The time as seconds since 1970 (UTC) and the local offset from UTC in minutes then.
struct UtcTime {
  std::int64_t seconds = 0;
  int offsetMinutes = 0;
};
UtcTime UtcNow();
std::uint32_t TickCount();      // ticks since local midnight
constexpr std::uint32_t kTicksPerDay = 1573040;  // what the PC's counter reached at midnight

// The monotonic clock in nanoseconds: every wait, deadline, interval and stall watch of the
// platform reads this one, so that a test that freezes it or moves it on moves them all.
std::int64_t MonotonicNs();
using MonotonicSource = std::int64_t (*)();
void SetMonotonicClockForTest(MonotonicSource now);  // nullptr returns to CLOCK_MONOTONIC

// Tests put the clock where they want it; nullptr returns to the real clock.
using DateTimeSource = DateTime (*)();
using TickSource = std::uint32_t (*)();
void SetClockForTest(DateTimeSource now, TickSource ticks);

}  // namespace platform
