// The emulated FOSSIL driver on Linux descriptors.
//
// One line is open at a time and its whole state is the record `driver`.  A line is an input
// and an output descriptor (the same one except for stdio) of some kind: a socket, a tty or a
// pipe.  Transmitted bytes collect in a 32 KiB buffer that goes out in one write when it is full,
// when the door waits (FlushTransmitBuffer), or once its oldest byte is 5 ms old, looked at in
// Transmit and Status.  A serial port uses 8 KiB of it: a full buffer waits to be handed to the
// line whole, which takes seconds at modem speeds.  Received bytes, telnet commands taken out,
// wait in a 16 KiB buffer, filled by one read of what the line holds once it has run empty.
// The driver counts them, and notes how many had come while output was still on its way, for
// the end of a display (EarlyInputWaiting).
// A telnet line opens with the door's option requests; the decoder's replies to the client go
// out ahead of the door's next write, and the client's window size is waited for only when
// someone asks for it, at most kWindowSizeWaitMs after the line opened.
//
// Carrier: a serial port bound by path or fd:N that reports modem lines gives its DCD.  On every
// line, carrier is lost for good once the other side is seen to be gone: a hang-up or peer close
// from poll(), end of input, an error on the line, SIGHUP, or our own hang-up (SetDtr off).  It is
// reported lost at once, even while received bytes are still unread: those stay "data waiting"
// and readable until taken, but no wait on the line happens any more and output is dropped.
//
// A wait for the line to take output (a full transmit buffer, a drain) gives the line up once
// no output has left it for kStallNs: a caller who stops reading, or a peer that vanished
// without a reset, must not hold the door for ever.  The output is dropped and the
#include "platform/fossil.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/fossil_driver.h"
#include "platform/program.h"

namespace platform::fossil {

Driver driver;

std::int64_t NowNs() { return MonotonicNs(); }

bool IsOpenPort(std::uint16_t port) { return driver.open && driver.port == port; }

namespace {

void LineFailed() {
  driver.lost = true;
  DropOutput();
}

}  // namespace

// One write of the buffered output, as much as the line takes now.
void FlushOnce() {
  if (driver.lost) DropOutput();
  if (TxPending() == 0) return;
  driver.lookDue = true;
  const ssize_t written = WriteToLine(driver.tx.data() + driver.txHead, TxPending());
  if (written > 0) {
    driver.txHead += static_cast<std::size_t>(written);
    driver.bytesWritten += written;
  } else if (written < 0 && !WouldBlock(errno)) {
    LineFailed();  // EPIPE, ECONNRESET, EIO: the other side is gone
  }
  if (TxPending() == 0) {
    DropOutput();
  } else {
    driver.flushDueNs = NowNs() + kMaxOutputAgeNs;  // the line is full: try again later
  }
}

namespace {

void StoreReceived(const std::uint8_t* bytes, std::size_t count) {
  bool replied = false;
  for (std::size_t i = 0; i < count; ++i) {
    line::TelnetReply reply;
    if (!driver.telnet) {
      StoreByte(bytes[i]);
    } else if (std::optional<std::uint8_t> b = line::Feed(driver.decoder, bytes[i], &reply)) {
      StoreByte(*b);
    } else if (reply.length > 0) {
      QueueCommand(reply.bytes.data(), reply.length);
      replied = true;
    }
  }
  if (replied) FlushOnce();  // the client may wait for the answer before it sends more
}

// One read of what the line holds, into the receive buffer; notes the end of input.
void TakeInput() {
  if (driver.inputEnded) return;
  if (driver.rxHead > 0) {
    std::copy(driver.rx.begin() + static_cast<std::ptrdiff_t>(driver.rxHead),
              driver.rx.begin() + static_cast<std::ptrdiff_t>(driver.rxEnd), driver.rx.begin());
    driver.rxEnd -= driver.rxHead;
    driver.rxHead = 0;
  }
  std::array<std::uint8_t, kReceiveCapacity> raw;
  if (driver.rxEnd >= RxLimit()) return;
  const std::size_t room = RxLimit() - driver.rxEnd;
  const ssize_t got = ReadFromLine(raw.data(), room);
  if (got > 0) {
    StoreReceived(raw.data(), static_cast<std::size_t>(got));
  } else if (got == 0 || !WouldBlock(errno)) {
    driver.inputEnded = true;
    LineFailed();
  }
}

// Waits up to timeoutMs for input (or for room to write, when asked); takes in what arrived
// and notes a hang-up.  Answers whether the line can take output now.
bool PollLine(int timeoutMs, bool wantWrite) {
  std::array<pollfd, 2> fds{};
  nfds_t count = 0;
  int inIndex = -1;
  int outIndex = -1;
  if (!driver.inputEnded) {
    const bool room = RxPending() < RxLimit();
    fds[count] = {driver.in.fd, static_cast<short>(POLLRDHUP | (room ? POLLIN : 0)), 0};
    inIndex = static_cast<int>(count++);
  }
  if (!driver.lost) {
    const short events = wantWrite ? POLLOUT : 0;
    if (inIndex >= 0 && driver.out.fd == driver.in.fd) {
      fds[0].events = static_cast<short>(fds[0].events | events);
      outIndex = inIndex;
    } else {
      fds[count] = {driver.out.fd, events, 0};
      outIndex = static_cast<int>(count++);
    }
  }
  if (count == 0 || poll(fds.data(), count, timeoutMs) <= 0) return false;
  bool writable = false;
  if (inIndex >= 0) {
    const short seen = fds[inIndex].revents;
    if ((seen & (POLLIN | POLLHUP | POLLERR)) != 0) TakeInput();
    if ((seen & POLLNVAL) != 0) driver.inputEnded = true;
    if ((seen & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) LineFailed();
  }
  if (outIndex >= 0) {
    const short seen = fds[outIndex].revents;
    if (outIndex != inIndex && (seen & (POLLHUP | POLLERR | POLLNVAL)) != 0) LineFailed();
    writable = (seen & POLLOUT) != 0;
  }
  return writable && !driver.lost;
}

void ReadModemLines() {
  int bits = 0;
  if (!driver.modemLines || driver.lost) return;
  if (ioctl(driver.out.fd, TIOCMGET, &bits) == 0) {
    driver.dcd = (bits & TIOCM_CAR) != 0;
  } else if (errno == EIO) {
    LineFailed();
  }
}

// Carrier as last seen; fresh modem lines are read first when asked.
bool CarrierPresent(bool fresh = true) {
  if (HangupSignalled()) LineFailed();
  if (fresh) ReadModemLines();
  return !driver.lost && driver.dcd;
}

// The line has taken no output for kStallNs: what is left is dropped, the terminal's queue
// flushed, and the carrier counts as lost from now on.
void GiveUp() {
  DropOutput();
  if (driver.out.tty) tcflush(driver.out.fd, TCOFLUSH);
  driver.lost = driver.gaveUp = true;
}

// True, and the line given up, once output waits but none has left for kStallNs while progress
// watched it.  What has left is what was written less what the line still holds; a write may
// lower that figure (a socket counts its own overhead too), so only a new highest one counts.
bool Stalled(OutputProgress& progress) {
  if (driver.lost) return false;
  const std::size_t queued = KernelQueued();
  const std::int64_t now = NowNs();
  const std::int64_t left = driver.bytesWritten - static_cast<std::int64_t>(queued);
  if ((TxPending() == 0 && queued == 0) || !progress.watching || left > progress.mostLeft) {
    progress.watching = true;
    progress.mostLeft = left;
    progress.sinceNs = now;
    return false;
  }
  if (now - progress.sinceNs < kStallNs) return false;
  GiveUp();
  return true;
}

}  // namespace

// Gets all of the buffered output onto the line, waiting for room; drops it once carrier is lost.
void PushAll() {
  OutputProgress progress;
  for (;;) {
    FlushOnce();
    if (TxPending() == 0) return;
    // A caller who stops reading keeps the line full: the door still ends when asked to, and
    // gives the line up when it takes nothing for a while.
    if (!CarrierPresent() || TerminationRequested() || Stalled(progress)) {
      DropOutput();
      return;
    }
    PollLine(kWaitSliceMs, true);
  }
}

namespace {

// The kernel's queue, once seen empty, stays so until the next write: it is asked again only
// after one.
bool OutputEmpty() {
  if (driver.lost) return true;  // nothing more goes out
  if (TxPending() != 0) return false;
  if (driver.emptySeenAt == driver.bytesWritten) return true;
  if (!KernelQueueEmpty()) return false;
  driver.emptySeenAt = driver.bytesWritten;
  return true;
}

void FlushBeforeClose() {
  const std::int64_t deadline = NowNs() + std::int64_t{kCloseFlushMs} * 1'000'000;
  for (;;) {
    FlushOnce();
    const std::int64_t left = deadline - NowNs();
    if (TxPending() == 0 || left <= 0 || !CarrierPresent()) return;
    PollLine(static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, kWaitSliceMs)), true);
  }
}

// A fresh record that keeps what belongs to the test or the bench, not to the line.
void Forget() {
  Driver fresh;
  fresh.writeCalls = driver.writeCalls;
  driver = fresh;
}

}  // namespace

void TakeWaitingInput() {
  if (driver.open && !driver.lost && RxPending() == 0) PollLine(0, false);
}

std::uint16_t Initialise(std::uint16_t port) {
  if (driver.open) return driver.port == port ? kDriverSignature : 0;
  signal(SIGPIPE, SIG_IGN);
  std::optional<Setting> setting = ReadSetting(port);
  Forget();
  driver.writeCalls = 0;
  const std::string value = SettingValue(port);
  const std::string problem =
      setting ? OpenLine(*setting) : "\"" + value + "\" names no line: give stdio, fd:N or a device path";
  if (!problem.empty()) {
    Forget();
    const std::string line = value.empty() ? DefaultLine(port) : value;
    driver.openProblem = SettingName(port) + " (" + line + "): " + problem;
    return 0;
  }
  driver.open = true;
  driver.port = port;
  if (driver.telnet && setting->hosted) {
    line::AssumeHostAgreed(driver.decoder);
  } else if (driver.telnet) {
    std::array<std::uint8_t, line::kOpeningLength> requests{};
    line::OpenNegotiation(driver.decoder, requests);
    QueueCommand(requests.data(), requests.size());
    driver.openedNs = NowNs();
    FlushOnce();
  }
  return kDriverSignature;
}

std::uint16_t WindowRows() {
  if (!driver.open || !driver.telnet) return 0;
  const std::int64_t deadline = driver.openedNs + std::int64_t{kWindowSizeWaitMs} * 1'000'000;
  while (!line::WindowSizeSettled(driver.decoder) && CarrierPresent() && !TerminationRequested()) {
    FlushOnce();
    const std::int64_t left = deadline - NowNs();
    if (left <= 0) break;
    PollLine(static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, kWaitSliceMs)), TxPending() > 0);
  }
  return driver.decoder.windowRows;
}

std::uint16_t WindowColumns() { return driver.open && driver.telnet ? driver.decoder.windowColumns : 0; }

bool CharacterSetGiven() { return driver.open && driver.charsetGiven; }

bool ServesUtf8() { return driver.open && driver.utf8; }

void ServeAsUtf8(bool on) {
  if (!driver.open || driver.utf8 == on) return;
  FlushOnce();  // what was buffered goes out as it was meant
  driver.utf8 = on;
  driver.utf8Out = {};
  driver.utf8In = {};
}

void Deinitialise(std::uint16_t port) {
  if (!IsOpenPort(port)) return;
  if (!driver.hungUp) {
    FlushBeforeClose();
    RestoreTtys();
    CloseOwnDescriptions();
    if (driver.ownsDescriptor) {
      KeepDtrOnClose(driver.in.fd);
      close(driver.in.fd);
    }
  }
  Forget();
}

std::uint16_t Status(std::uint16_t port) {
  if (!IsOpenPort(port)) return 0;
  FlushIfDue();
  // The kit asks for the status before every byte it sends and every key it takes.  While
  // output is being collected the line is looked at again only after each write (32 KiB, or
  // 5 ms), so that sending stays free of system calls per byte; an idle line is looked at on
  // every call.  Bytes already received are given out first, and the line is read again once
  // they are all taken, in one read of all it holds: a paste costs a read per buffer, not per
  // byte.
  const bool look = (TxPending() == 0 || driver.lookDue) && RxPending() == 0;
  if (look) driver.lookDue = false;
  if (look && !driver.lost) PollLine(0, false);
  std::uint16_t status = 0;
  if (CarrierPresent(look)) status |= kCarrierDetect;
  if (RxPending() > 0) status |= kDataWaiting;
  if (OutputEmpty()) {
    status |= kOutputEmpty;
  } else {
    NoteOutputOnItsWay();
  }
  return status;
}

void Transmit(std::uint16_t port, std::uint8_t b) {
  if (!IsOpenPort(port)) return;
  if (HangupSignalled()) LineFailed();
  if (driver.lost) return;
  NoteOutputOnItsWay();
  if (Buffer(b)) FlushIfDue();
}

void TransmitRun(std::uint16_t port, std::string_view run) {
  if (!IsOpenPort(port) || run.empty()) return;
  if (HangupSignalled()) LineFailed();
  if (driver.lost) return;
  NoteOutputOnItsWay();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(run.data());
  if (!driver.utf8 && !driver.telnet) {
    BufferPlain(bytes, run.size());
  } else {
    for (std::size_t i = 0; i < run.size() && Buffer(bytes[i]); ++i) {
    }
  }
  if (driver.lost) return;
  // A run counts as many calls as it has bytes towards the next look at the output's age.
  driver.callsSinceAgeCheck += run.size() - 1;
  FlushIfDue();
}

bool OutputStalled(std::uint16_t port, OutputProgress& progress) {
  return IsOpenPort(port) && Stalled(progress);
}

bool GaveUpOnOutput() { return driver.open && driver.gaveUp; }

const std::string& OpenProblem() { return driver.openProblem; }

std::uint8_t Receive(std::uint16_t port) {
  if (!IsOpenPort(port)) return 0;
  while (RxPending() == 0) {
    if (!CarrierPresent()) {
      PollLine(0, false);  // what the caller sent before leaving is still theirs
      break;
    }
    FlushOnce();
    PollLine(kWaitSliceMs, TxPending() > 0);
  }
  return RxPending() > 0 ? TakeReceived() : 0;
}

void PurgeOutput(std::uint16_t port) {
  if (!IsOpenPort(port)) return;
  DropOutput();
  driver.utf8Out = {};  // a code cut off by the purge must not swallow the next glyphs
  if (driver.out.tty && !driver.hungUp) tcflush(driver.out.fd, TCOFLUSH);
}

// Bytes already received are taken first: while some wait, a wait (for output to drain, say)
// does not wake for more input, which under a paste would be there at every moment.
int PollDescriptor() {
  return driver.open && !driver.lost && RxPending() == 0 ? driver.in.fd : -1;
}

bool OutputPending() { return driver.open && !driver.lost && TxPending() > 0; }

// Input and output may be different descriptors (stdio): asking the input for room to write
// would find a tty or socket always writable and make every wait return at once.
int AddLineWait(pollfd* fds, int count) {
  const int in = PollDescriptor();
  if (in >= 0) fds[count++] = pollfd{in, POLLIN, 0};
  if (!OutputPending()) return count;
  if (in >= 0 && driver.out.fd == in) {
    fds[count - 1].events = static_cast<short>(fds[count - 1].events | POLLOUT);
  } else {
    fds[count++] = pollfd{driver.out.fd, POLLOUT, 0};
  }
  return count;
}

void FlushTransmitBuffer() {
  if (driver.open) FlushOnce();
}

bool LineIsStdio() { return driver.open && driver.binding == Binding::kStdio; }

int LineDescriptor() {
  if (!driver.open || driver.hungUp || driver.binding == Binding::kDevice) return -1;
  return driver.in.fd;
}

void ResetForTest() {
  DropOutput();  // a test's leftover output is not worth waiting for
  if (driver.open) Deinitialise(driver.port);
  driver = Driver{};
}

std::uint64_t LineWriteCalls() { return driver.writeCalls; }

}  // namespace platform::fossil
