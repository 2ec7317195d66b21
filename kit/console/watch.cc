// Placeholder until the watch arrives.
#include "kit/console/watch.h"

namespace kit {
void WatchTimeAndCarrier() {}
void CheckInactivity() {}
void ResetIdleCounters() {}
void InstallDefaultWatchHooks() {}
}  // namespace kit
