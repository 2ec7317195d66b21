// The caller's time, inactivity and carrier watch.
#pragma once

namespace kit {

void WatchTimeAndCarrier();
void CheckInactivity();
void InstallDefaultWatchHooks();

}  // namespace kit
