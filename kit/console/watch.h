// The caller's time, inactivity and carrier watch.
#pragma once

namespace kit {

void WatchTimeAndCarrier();
void CheckInactivity();
void ResetIdleCounters();  // a key arrived
void InstallDefaultWatchHooks();

}  // namespace kit
