// The caller's time, inactivity and carrier watch.  It runs inside every key poll: the PC
// timer tick counter is read, the ticks since the last poll go towards the caller's next
// minute and towards the idle count, and a minute used, an idle minute or a lost carrier may
// end the door.
#pragma once

#include <cstdint>

namespace kit {

constexpr std::uint16_t kTicksPerMinute = 1092;

// The door may replace both hooks.  The time warning gets the minutes left after each minute
// used; the inactivity hook gets the whole idle minutes so far and returns true to disconnect.
using TimeWarningProc = void (*)(std::uint16_t minutesLeft);
using InactivityProc = bool (*)(std::uint16_t idleMinutes);

struct WatchState {
  std::uint32_t LastTickCount = 0;  // the counter at the previous watch; 0 before the first
  std::uint16_t MinuteTicks = 0;    // towards the caller's next minute
  std::uint16_t IdleTicks = 0;      // since the last key from either side
  std::uint16_t IdleReported = 0;   // IdleTicks when the inactivity hook was last called
  bool IdleCounting = true;
  bool TimeFrozen = false;          // while an external program runs
  bool takingMinutes = false;       // a hook's output polls again: no second minute loop then
  TimeWarningProc TimeWarningHook = nullptr;
  InactivityProc InactivityHook = nullptr;
};
extern WatchState& watch;  // the run's (run.h)

void WatchTimeAndCarrier();
void CheckInactivity();
void AdjustMinutes(std::int16_t minutes);  // positive: the caller gets time
void ResetIdleCounters();                  // a key arrived
void SetTimeFrozen(bool frozen);           // while an external program runs
bool TimeFrozen();
void SetMinuteTicks(std::uint16_t ticks);  // 1092 makes the next watch take a minute
void InstallDefaultWatchHooks();

void DefaultTimeWarning(std::uint16_t minutesLeft);
bool DefaultInactivity(std::uint16_t idleMinutes);

}  // namespace kit
