// The waits: each pushes buffered line output and redraws the view, then blocks in poll() for
// at most one timer tick.  A descriptor that reports only an error or hang-up is left out for
// the rest of the tick, so that a dead line or terminal cannot make a waiting loop spin.
#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/clock.h"
#include "platform/console_socket.h"
#include "platform/fossil.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/terminal_view.h"

namespace platform {
namespace {

constexpr int kTickMs = 55;

int MillisecondsUntil(std::int64_t deadlineNs) {
  const std::int64_t left = (deadlineNs - MonotonicNs()) / 1'000'000;
  return left > 0 ? static_cast<int>(std::min<std::int64_t>(left, INT_MAX)) : 0;
}

// True when some descriptor is ready for what was asked or the caller's line hung up; drops
// those that failed or hung up (a closed terminal reads as ready for ever), and a hung-up
// sysop's terminal for good.
bool AnyReady(pollfd* fds, int count) {
  bool ready = false;
  for (int i = 0; i < count; ++i) {
    if (console_socket::Owns(fds[i].fd)) {
      if (console_socket::HandlePollEvents(fds[i])) ready = true;
    } else if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // A caller who hung up ends the wait, so that the carrier watch sees it at once; the
      // driver then leaves the dead line out of later waits.
      if (fds[i].fd == ViewInputDescriptor()) {
        TerminalGone();
      } else {
        ready = true;
      }
      fds[i].fd = -1;
    } else if ((fds[i].revents & (POLLIN | POLLOUT)) != 0) {
      ready = true;
    }
  }
  return ready;
}

// An attached console that is owed an update cuts the wait short, so that the update goes out
// once its interval has passed.
void PollFor(pollfd* fds, int count, int milliseconds) {
  milliseconds = console_socket::WaitBound(milliseconds);
  const std::int64_t deadline = MonotonicNs() + std::int64_t{milliseconds} * 1'000'000;
  for (int timeout = milliseconds; timeout > 0; timeout = MillisecondsUntil(deadline)) {
    int result = poll(fds, static_cast<nfds_t>(count), timeout);
    if (result <= 0 || AnyReady(fds, count)) return;  // timeout, signal or ready
  }
}

void PrepareToWait() {
  fossil::FlushTransmitBuffer();
  RefreshViewNow();
}

// The sysop's terminal and, while a console socket exists, the console's descriptors.
int AddKeyboard(pollfd* fds, int count) {
  int fd = ViewInputDescriptor();
  if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  return console_socket::AddPollDescriptors(fds, count);
}

constexpr int kKeyboardDescriptors = 1 + console_socket::kMaxPollDescriptors;

WaitStandIn waitStandIn = nullptr;

void WaitOnKeyboardAndLine(int milliseconds) {
  if (waitStandIn != nullptr) {
    waitStandIn();
    return;
  }
  PrepareToWait();
  if (keyboard::KeyPressed()) return;
  pollfd fds[kKeyboardDescriptors + 2];  // the line may add its input and its output
  const int count = fossil::AddLineWait(fds, AddKeyboard(fds, 0));
  PollFor(fds, count, milliseconds);
  // What arrived is taken into the driver, so that a caller's input that the kit does not read
  // yet fills the driver's buffer instead of waking every wait at once.
  fossil::TakeWaitingInput();
}

}  // namespace

void ReleaseTimeSlice() { WaitOnKeyboardAndLine(kTickMs); }

void WaitForInput(unsigned milliseconds) {
  WaitOnKeyboardAndLine(milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
}

void SetWaitStandInForTest(WaitStandIn standIn) { waitStandIn = standIn; }

void WaitForLocalKey() {
  if (waitStandIn != nullptr) {
    waitStandIn();
    return;
  }
  PrepareToWait();
  pollfd fds[kKeyboardDescriptors];
  PollFor(fds, AddKeyboard(fds, 0), kTickMs);
}

void WaitWhileDraining(unsigned attempt) {
  if (waitStandIn != nullptr) {
    waitStandIn();
    return;
  }
  PrepareToWait();
  constexpr long kFirstNs = 100'000;
  constexpr long kLongestNs = 5'000'000;
  const long ns = attempt >= 6 ? kLongestNs : std::min(kFirstNs << attempt, kLongestNs);
  // The sysop's console is served meanwhile; the keyboard is not looked at, as a key left
  // waiting there would end every wait at once.
  pollfd fds[console_socket::kMaxPollDescriptors + 2];
  const int count = fossil::AddLineWait(fds, console_socket::AddPollDescriptors(fds, 0));
  const timespec timeout{0, ns};
  if (ppoll(fds, static_cast<nfds_t>(count), &timeout, nullptr) > 0) AnyReady(fds, count);
  fossil::TakeWaitingInput();
}

namespace {
DelayStandIn delayStandIn = nullptr;
}  // namespace

void SetDelayStandInForTest(DelayStandIn standIn) { delayStandIn = standIn; }

void DelayMs(unsigned milliseconds) {
  PrepareToWait();
  if (delayStandIn != nullptr) {
    delayStandIn(milliseconds);
    return;
  }
  poll(nullptr, 0, milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
}

}  // namespace platform
