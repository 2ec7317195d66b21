// The caller's time, inactivity and carrier watch.
#pragma once

#include <cstdint>

namespace kit {

void WatchTimeAndCarrier();
void CheckInactivity();
void AdjustMinutes(std::int16_t minutes);  // positive: the caller gets time
void ResetIdleCounters();                  // a key arrived
void SetTimeFrozen(bool frozen);           // while an external program runs
bool TimeFrozen();
void SetMinuteTicks(std::uint16_t ticks);  // 1092 makes the next watch take a minute
void InstallDefaultWatchHooks();

}  // namespace kit
