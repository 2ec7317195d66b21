// The time, inactivity and carrier watch.
#include "kit/console/watch.h"

#include <string>

#include "kit/console/status_line.h"
#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/session/run.h"
#include "kit/session/system_log.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "kit/util/control_codes.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/program.h"

namespace kit {

WatchState& watch = theRun.underWay.watch;

namespace {

constexpr std::uint16_t kHighestMinutesLeft = 60000;  // above: counted below zero

// The ticks since the previous watch go to the idle count and the caller's minute.  The first
// watch only sets the baseline; the step across midnight, where the counter starts again at 0,
// adds nothing.
void CountTicks() {
  const std::uint32_t now = platform::TickCount();
  if (now > watch.LastTickCount && watch.LastTickCount != 0) {
    const auto delta = static_cast<std::uint16_t>(now - watch.LastTickCount);
    if (watch.IdleCounting) watch.IdleTicks = static_cast<std::uint16_t>(watch.IdleTicks + delta);
    if (!watch.TimeFrozen) watch.MinuteTicks = static_cast<std::uint16_t>(watch.MinuteTicks + delta);
  }
  watch.LastTickCount = now;
}

void TakeMinutes() {
  ExitInfoRecord& info = session.exitInfo;
  while (watch.MinuteTicks >= kTicksPerMinute) {
    watch.MinuteTicks = static_cast<std::uint16_t>(watch.MinuteTicks - kTicksPerMinute);
    const auto left = static_cast<std::uint16_t>(info.Get(ExitInfoRecord::minutesLeft) - 1);
    info.Set(ExitInfoRecord::minutesLeft, left);
    info.Set(ExitInfoRecord::minutesUsed,
             static_cast<std::int16_t>(info.Get(ExitInfoRecord::minutesUsed) + 1));
    if (watch.TimeWarningHook != nullptr) watch.TimeWarningHook(left);
    ShowStatusPage(info.Get(ExitInfoRecord::statusPage) + 10);
    if (left == 0 || left > kHighestMinutesLeft) platform::Halt(0);
  }
}

}  // namespace

void WatchTimeAndCarrier() {
  CountTicks();
  // Without a line open (a local run, or before the line is) there is no carrier to lose.
  if (!session.LocalMode && FossilPort() != kNoFossilPort && !CarrierPresent()) {
    WriteLogLine("Carrier lost.");
    platform::Halt(0);
  }
  // The warning hook writes to the caller, and the text device polls after each write: the
  // minutes still due are taken by this loop, one after the other, not by a nested one.
  if (!watch.takingMinutes) {
    watch.takingMinutes = true;
    struct Done {
      ~Done() { watch.takingMinutes = false; }
    } done;
    TakeMinutes();
  }
  RefreshStatusLiveFields();
}

void CheckInactivity() {
  if (static_cast<std::uint16_t>(watch.IdleTicks - watch.IdleReported) <= kTicksPerMinute) return;
  watch.IdleReported = watch.IdleTicks;
  if (watch.InactivityHook == nullptr ||
      !watch.InactivityHook(static_cast<std::uint16_t>(watch.IdleTicks / kTicksPerMinute))) {
    return;
  }
  WriteLogLine("Keyboard inactivity timeout. User disconnected.");
  SetDtr(false);
  platform::Halt(0);
}

void AdjustMinutes(std::int16_t minutes) {
  ExitInfoRecord& info = session.exitInfo;
  while (minutes != 0) {
    const int step = minutes < 0 ? 1 : -1;  // into minutesUsed
    info.Set(ExitInfoRecord::minutesUsed,
             static_cast<std::int16_t>(info.Get(ExitInfoRecord::minutesUsed) + step));
    info.Set(ExitInfoRecord::minutesLeft,
             static_cast<std::uint16_t>(info.Get(ExitInfoRecord::minutesLeft) - step));
    minutes = static_cast<std::int16_t>(minutes + step);
    WatchTimeAndCarrier();
  }
}

void ResetIdleCounters() {
  watch.IdleTicks = 0;
  watch.IdleReported = 0;
}

void SetTimeFrozen(bool frozen) { watch.TimeFrozen = frozen; }
bool TimeFrozen() { return watch.TimeFrozen; }
void SetMinuteTicks(std::uint16_t ticks) { watch.MinuteTicks = ticks; }

void InstallDefaultWatchHooks() {
  watch.TimeWarningHook = DefaultTimeWarning;
  watch.InactivityHook = DefaultInactivity;
}

void DefaultTimeWarning(std::uint16_t minutesLeft) {
  if (minutesLeft >= 1 && minutesLeft <= 3) {
    StandardWriteLine(PromptText(65) + " " + NumberText(minutesLeft) + " " + PromptText(40) + "!" +
                      kBell);
  } else if (minutesLeft == 0) {
    StandardWriteLine(PromptText(64));
    WaitOutputDrained();
  }
}

bool DefaultInactivity(std::uint16_t idleMinutes) {
  if (idleMinutes == 3) {
    StandardWriteLine(PromptText(67) + kBell);
  } else if (idleMinutes == 4) {
    StandardWriteLine(PromptText(66) + kBell);
    WaitOutputDrained();
    return true;
  }
  return false;
}

}  // namespace kit
