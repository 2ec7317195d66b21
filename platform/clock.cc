// The system clock, and the PC timer tick counted on the monotonic clock.
#include "platform/clock.h"

#include <time.h>

#include <algorithm>

namespace platform {
namespace {

struct ClockState {
  DateTimeSource now = nullptr;
  TickSource ticks = nullptr;
  MonotonicSource monotonic = nullptr;
  bool baseTaken = false;
  double secondsAtStart = 0;  // local time of day when the counter was first read
  std::int64_t monotonicAtStartNs = 0;
};
ClockState clockState;

constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

DateTime RealNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  DateTime d = LocalTime(ts.tv_sec);
  d.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return d;
}

std::int64_t SystemMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::uint32_t RealTicks() {
  const std::int64_t mono = MonotonicNs();
  if (!clockState.baseTaken) {
    const DateTime d = RealNow();
    clockState.secondsAtStart = d.hour * 3600.0 + d.minute * 60.0 + d.second + d.hundredths / 100.0;
    clockState.monotonicAtStartNs = mono;
    clockState.baseTaken = true;
  }
  // A test's clock may stand before the base: the counter then stays where it started.
  const double elapsed =
      static_cast<double>(std::max<std::int64_t>(mono - clockState.monotonicAtStartNs, 0)) / 1e9;
  const auto total = static_cast<std::uint64_t>((clockState.secondsAtStart + elapsed) * kTicksPerSecond);
  return static_cast<std::uint32_t>(total % kTicksPerDay);
}

}  // namespace

DateTime LocalTime(std::int64_t unixSeconds) {
  const auto t = static_cast<time_t>(unixSeconds);
  tm local{};
  localtime_r(&t, &local);
  DateTime d;
  d.year = local.tm_year + 1900;
  d.month = local.tm_mon + 1;
  d.day = local.tm_mday;
  d.dayOfWeek = local.tm_wday;
  d.hour = local.tm_hour;
  d.minute = local.tm_min;
  d.second = local.tm_sec;
  return d;
}

int UtcOffsetMinutes(const DateTime& local) {
  tm t{};
  t.tm_year = local.year - 1900;
  t.tm_mon = local.month - 1;
  t.tm_mday = local.day;
  t.tm_hour = local.hour;
  t.tm_min = local.minute;
  t.tm_sec = local.second;
  t.tm_isdst = -1;  // as the zone's rules say for that date
  if (mktime(&t) == static_cast<time_t>(-1)) return 0;
  return static_cast<int>(t.tm_gmtoff / 60);
}

std::int64_t MonotonicNs() {
  return clockState.monotonic != nullptr ? clockState.monotonic() : SystemMonotonicNs();
}

void SetMonotonicClockForTest(MonotonicSource now) { clockState.monotonic = now; }

DateTime Now() { return clockState.now ? clockState.now() : RealNow(); }

UtcTime UtcNow() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  return {static_cast<std::int64_t>(now), static_cast<int>(local.tm_gmtoff / 60)};
}

std::int64_t UnixSeconds() { return UtcNow().seconds; }

std::uint32_t TickCount() { return clockState.ticks ? clockState.ticks() : RealTicks(); }

void SetClockForTest(DateTimeSource now, TickSource ticks) {
  clockState.now = now;
  clockState.ticks = ticks;
}

}  // namespace platform
