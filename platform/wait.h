// Waiting without using the processor: Linux is the door's multitasker.
#pragma once

namespace platform {

// Gives the time slice away: blocks in poll() on the sysop's keyboard and the caller's line
// until input arrives, buffered output can drain, or at most one timer tick (about 55 ms)
// has passed.  Buffered output is pushed and the sysop's view redrawn first.
void ReleaseTimeSlice();

// As ReleaseTimeSlice, but for up to the given time: for a door that has nothing to do until a
// key comes.  A hang-up, a signal and output that can drain end it as early.
void WaitForInput(unsigned milliseconds);

// One wait of a drain, the attempt-th: a short one (a tenth of a millisecond, doubling up to
// 5 ms), as output on a socket or terminal leaves without an event to wait for; buffered
// output is pushed first, and room on the line or a hang-up ends the wait as early.  The
// sysop's console is served meanwhile, the keyboard left for the next key wait.
void WaitWhileDraining(unsigned attempt);

// The plain millisecond delay: sleeps, after pushing buffered output and redrawing the view.
void DelayMs(unsigned milliseconds);

// As ReleaseTimeSlice, but only a key of the sysop's keyboard ends the wait early; for
// ReadKey, which leaves the caller's input unread.
void WaitForLocalKey();

// Fuzz harnesses and tests: a procedure that runs instead of every wait above but DelayMs,
// standing for a caller who answers whenever the door waits; nullptr waits again.
using WaitStandIn = void (*)();
void SetWaitStandInForTest(WaitStandIn standIn);

// Tests: a procedure that DelayMs calls with its milliseconds instead of sleeping; nullptr
// sleeps again.
using DelayStandIn = void (*)(unsigned milliseconds);
void SetDelayStandInForTest(DelayStandIn standIn);

}  // namespace platform
