// Placeholder until the watch arrives.
#include "kit/console/watch.h"

namespace kit {
void WatchTimeAndCarrier() {}
void CheckInactivity() {}
void AdjustMinutes(std::int16_t) {}
void ResetIdleCounters() {}
void SetTimeFrozen(bool) {}
bool TimeFrozen() { return false; }
void SetMinuteTicks(std::uint16_t) {}
void InstallDefaultWatchHooks() {}
}  // namespace kit
