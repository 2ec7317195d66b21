// The emulated FOSSIL driver on Linux descriptors.
//
// One line is open at a time and its whole state is the record `driver`.  A line is an input
// and an output descriptor (the same one except for stdio) of some kind: a socket, a tty or a
// pipe.  Transmitted bytes collect in a 32 KiB buffer that goes out in one write when it is full,
// when the door waits (FlushTransmitBuffer), or once its oldest byte is 5 ms old, looked at in
// Transmit and Status.  A serial port uses 8 KiB of it: a full buffer waits to be handed to the
// line whole, which takes seconds at modem speeds.  Received bytes, telnet commands taken out,
// wait in a small buffer.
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
// Descriptors that we inherit (stdio, fd:N) may be shared with the BBS, so their flags are never
// left changed: sockets get MSG_DONTWAIT; a blocking pipe or tty is opened a second time through
// /proc/self/fd, non-blocking, so that each read or write is one system call (where that open is
// refused, it is made non-blocking only for the one read or write).  A tty is put into raw mode
// keeping its speed, character format, parity and RTS/CTS, with the driver's XON/XOFF off (a
// caller's Ctrl-S would stop the output), and is restored when the line is released.
//
// A wait for the line to take output (a full transmit buffer, a drain) gives the line up once
// no output has left it for kStallNs: a caller who stops reading, or a peer that vanished
// without a reset, must not hold the door for ever.  The output is dropped and the
// carrier counts as lost.
#include "platform/fossil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line_telnet.h"
#include "platform/line_utf8.h"
#include "platform/program.h"

namespace platform::fossil {

constexpr std::uint16_t kNoSerialPort = 0xFFFF;  // a drop file's COM0

std::string SettingName(std::uint16_t port) {
  return port == kNoSerialPort ? "FOSSIL_COM0" : "FOSSIL_COM" + std::to_string(port + 1);
}

std::string DefaultLine(std::uint16_t port) {
  return port == kNoSerialPort ? "stdio" : "/dev/ttyS" + std::to_string(port);
}

namespace {

constexpr std::size_t kTransmitCapacity = 32768;
constexpr std::size_t kSerialTransmitCapacity = 8192;
constexpr std::size_t kReceiveCapacity = 512;
constexpr std::int64_t kMaxOutputAgeNs = 5'000'000;
constexpr std::size_t kAgeCheckCalls = 64;  // see FlushIfDue
constexpr int kWaitSliceMs = 55;     // a wait looks at SIGHUP and DCD again this often
constexpr int kCloseFlushMs = 500;   // how long Deinitialise tries to get buffered output out
// A telnet client answers within a round trip; a client that never answers (a raw TCP
// connection, or one that agreed with the BBS before) holds the door up no longer than this.
constexpr int kWindowSizeWaitMs = 1000;
constexpr std::int64_t kStallNs = std::int64_t{kGiveUpSeconds} * 1'000'000'000;

enum class Binding { kStdio, kDescriptor, kDevice };

struct Setting {
  Binding binding = Binding::kStdio;
  int fd = -1;
  std::string path;
  bool telnet = false;
  bool hosted = false;  // "+bbs": the BBS negotiated telnet with the client already
  bool utf8 = false;
};

struct End {  // one direction's descriptor
  int fd = -1;
  int flags = 0;        // its file status flags as found (O_NONBLOCK added when io is our own)
  bool socket = false;
  bool tty = false;
  int io = -1;          // where reads and writes go: fd, or our own non-blocking open of it
};

struct SavedTty {
  int fd = -1;
  termios settings{};
};

struct Driver {
  bool open = false;
  std::uint16_t port = 0;
  Binding binding = Binding::kStdio;
  bool telnet = false;
  bool utf8 = false;            // the caller's terminal speaks UTF-8, not code page 437
  bool ownsDescriptor = false;  // a device path we opened ourselves
  bool modemLines = false;      // a serial port: DCD is the carrier, DTR and break are real
  End in;
  End out;
  std::array<SavedTty, 2> savedTtys{};
  int savedTtyCount = 0;

  bool lost = false;        // the other side is gone, or we hung up
  bool inputEnded = false;  // nothing more can be read
  bool hungUp = false;      // our side was shut down by SetDtr(false)
  bool dcd = true;          // carrier detect as last read from the modem lines
  bool lookDue = true;      // Status is to poll the line (see Status)
  bool gaveUp = false;      // the line took no output for kStallNs and was given up

  std::array<std::uint8_t, kTransmitCapacity> tx{};
  std::size_t txCapacity = kTransmitCapacity;  // how much of tx the line uses
  std::size_t txHead = 0;
  std::size_t txEnd = 0;
  std::int64_t flushDueNs = 0;  // when buffered output must go out at the latest
  std::size_t callsSinceAgeCheck = 0;

  std::array<std::uint8_t, kReceiveCapacity> rx{};
  std::size_t rxHead = 0;
  std::size_t rxEnd = 0;
  std::uint64_t received = 0;  // bytes put into rx since the line opened
  std::uint64_t taken = 0;     // bytes given out by Receive
  std::uint64_t receivedWhileSending = 0;  // received when output was last seen on its way
  line::TelnetDecoder decoder;
  std::int64_t openedNs = 0;  // on the monotonic clock, for the wait for the window size
  line::Utf8Encoder utf8Out;
  line::Utf8Decoder utf8In;

  std::int64_t bytesWritten = 0;  // to the line since it was opened
  std::uint64_t writeCalls = 0;
  MonotonicNs clock = nullptr;  // nullptr: CLOCK_MONOTONIC
  std::string openProblem;      // why the last Initialise failed
};

Driver driver;

std::int64_t SteadyNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t NowNs() { return driver.clock != nullptr ? driver.clock() : SteadyNs(); }

bool IsOpenPort(std::uint16_t port) { return driver.open && driver.port == port; }
std::size_t TxPending() { return driver.txEnd - driver.txHead; }
std::size_t RxPending() { return driver.rxEnd - driver.rxHead; }
// Telnet decoding never makes more bytes than it reads; UTF-8 decoding may add one "?" for a
// sequence begun in an earlier read, so that much room is kept free.
std::size_t RxLimit() { return kReceiveCapacity - (driver.utf8 ? line::kMaxDecodedBytes : 0); }
void DropOutput() { driver.txHead = driver.txEnd = 0; }

// ---- The setting: FOSSIL_COM<n> parsed into a binding.

std::string SettingValue(std::uint16_t port) {
  const char* value = std::getenv(SettingName(port).c_str());
  return value != nullptr ? value : "";
}

std::optional<int> ParseDescriptor(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int fd = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    fd = fd * 10 + (c - '0');
  }
  return fd;
}

std::optional<Setting> ReadSetting(std::uint16_t port) {
  std::string value = SettingValue(port);
  Setting setting;
  constexpr std::string_view kTelnet = "+telnet";
  constexpr std::string_view kUtf8 = "+utf8";
  constexpr std::string_view kHosted = "+bbs";
  for (bool more = true; more;) {  // the flags in any order
    more = false;
    for (auto [flag, on] : {std::pair{kTelnet, &setting.telnet}, std::pair{kUtf8, &setting.utf8},
                            std::pair{kHosted, &setting.hosted}}) {
      if (value.ends_with(flag)) {
        *on = more = true;
        value.resize(value.size() - flag.size());
      }
    }
  }
  if (value.empty()) value = DefaultLine(port);
  if (value == "stdio") return setting;
  if (value.starts_with("fd:")) {
    std::optional<int> fd = ParseDescriptor(std::string_view(value).substr(3));
    if (!fd) return std::nullopt;
    setting.binding = Binding::kDescriptor;
    setting.fd = *fd;
    return setting;
  }
  setting.binding = Binding::kDevice;
  setting.path = value;
  return setting;
}

// ---- Opening and releasing the descriptors.

std::string KindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISREG(st.st_mode)) return "regular file";
  if (S_ISBLK(st.st_mode)) return "block device";
  if (S_ISCHR(st.st_mode)) return "device that is no terminal";
  return "file of another kind";
}

// A line named by its path is a terminal (a serial port, a pty) or a FIFO: a file there would
// be read as the caller's keys and overwritten with the screens.  The path is looked at before
// the open, as opening some devices does something by itself, and the open file once more.
std::string PathLineProblem(const std::string& path, const struct stat& st, bool terminal) {
  if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && terminal)) return {};
  return path + " is a " + KindOf(st) + ", not a line: name a serial device, stdio or fd:N";
}

// What is wrong with a descriptor as the caller's line, for the sysop; empty when it can be
// used.  `needs` is O_RDWR, O_RDONLY or O_WRONLY.
std::string DescriptorProblem(int fd, int needs) {
  const std::string name = "descriptor " + std::to_string(fd);
  const int flags = fcntl(fd, F_GETFL);
  struct stat st {};
  if (flags == -1 || fstat(fd, &st) != 0) {
    return name + " is not open: the BBS must pass the caller's line to the door open (not closed on exec)";
  }
  const std::string notALine = ", not the caller's socket or terminal: check the handle the BBS passes";
  if (S_ISDIR(st.st_mode)) return name + " is a directory" + notALine;
  const int mode = flags & O_ACCMODE;
  if (mode != O_RDWR && mode != needs) {
    return name + (mode == O_WRONLY ? " is open for writing only" : " is open for reading only") +
           ": the BBS must pass the caller's line open for reading and writing";
  }
  // A file would be read as the caller's keys and overwritten with the screens.
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return name + " is a " + KindOf(st) + notALine;
  return {};
}

std::optional<End> Describe(int fd) {
  End end;
  end.fd = end.io = fd;
  end.flags = fcntl(fd, F_GETFL);
  struct stat st {};
  if (end.flags == -1 || fstat(fd, &st) != 0) return std::nullopt;
  end.socket = S_ISSOCK(st.st_mode);
  end.tty = isatty(fd) == 1;
  return end;
}

// A blocking pipe or tty that may be shared gets an open file description of our own, so that
// its non-blocking mode is set once and touches nobody else.  A socket cannot be opened again
// and needs none (MSG_DONTWAIT); where the open is refused, end.io stays the shared descriptor.
void OpenOwnDescription(End& end, int mode) {
  if (end.socket || (end.flags & O_NONBLOCK) != 0) return;
  const std::string path = "/proc/self/fd/" + std::to_string(end.fd);
  const int own = open(path.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return;
  struct stat a {}, b {};
  if (fstat(own, &a) != 0 || fstat(end.fd, &b) != 0 || a.st_ino != b.st_ino || a.st_dev != b.st_dev) {
    close(own);
    return;
  }
  end.io = own;
  end.flags |= O_NONBLOCK;
}

void CloseOwnDescription(End& end) {
  if (end.io >= 0 && end.io != end.fd) close(end.io);
  end.io = end.fd;
}

termios RawMode(termios t) {
  // Speed, character size, parity, stop bits and RTS/CTS (c_cflag) and parity checking are the
  // sysop's and stay as they are.  The driver's XON/XOFF goes: Ctrl-S and Ctrl-Q are the
  // caller's keys, and a Ctrl-S must not freeze the output until the next key.
  t.c_iflag &= ~tcflag_t{IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                         IXON | IXOFF | IXANY};
  t.c_oflag &= ~tcflag_t{OPOST};
  t.c_lflag &= ~tcflag_t{ECHO | ECHONL | ICANON | ISIG | IEXTEN};
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool SameDevice(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

void MakeRaw(const End& end) {
  if (!end.tty) return;
  for (int i = 0; i < driver.savedTtyCount; ++i) {
    if (SameDevice(driver.savedTtys[i].fd, end.fd)) return;
  }
  SavedTty& saved = driver.savedTtys[driver.savedTtyCount];
  if (tcgetattr(end.fd, &saved.settings) != 0) return;
  const termios raw = RawMode(saved.settings);
  if (tcsetattr(end.fd, TCSANOW, &raw) != 0) return;
  saved.fd = end.fd;
  ++driver.savedTtyCount;
}

// The last close of a serial port drops DTR where HUPCL is set, which would hang up a caller
// whom the door is only handing back to the BBS.
void KeepDtrOnClose(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0 || (t.c_cflag & HUPCL) == 0) return;
  t.c_cflag &= ~tcflag_t{HUPCL};
  tcsetattr(fd, TCSANOW, &t);
}

void RestoreTtys() {
  while (driver.savedTtyCount > 0) {
    const SavedTty& saved = driver.savedTtys[--driver.savedTtyCount];
    tcsetattr(saved.fd, TCSANOW, &saved.settings);
  }
}

bool ReportsModemLines(const End& end) {
  int bits = 0;
  return end.tty && ioctl(end.fd, TIOCMGET, &bits) == 0;
}

// Empty when the line opens; otherwise what is wrong with it.
std::string OpenLine(const Setting& setting) {
  int inFd = 0;
  int outFd = 1;
  if (setting.binding == Binding::kDescriptor) {
    if (std::string problem = DescriptorProblem(setting.fd, O_RDWR); !problem.empty()) return problem;
    inFd = outFd = setting.fd;
  } else if (setting.binding == Binding::kDevice) {
    struct stat st {};
    if (stat(setting.path.c_str(), &st) == 0) {
      if (std::string problem = PathLineProblem(setting.path, st, S_ISCHR(st.st_mode)); !problem.empty()) {
        return problem;
      }
    }
    inFd = outFd = open(setting.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (inFd < 0) {
      const std::string error = std::strerror(errno);
      return setting.path + " does not open: " + error + "; check the setting and the device's permissions";
    }
    const bool terminal = isatty(inFd) == 1;
    std::string problem = fstat(inFd, &st) == 0 ? PathLineProblem(setting.path, st, terminal)
                                                 : setting.path + " cannot be looked at: " + std::strerror(errno);
    if (!problem.empty()) {
      close(inFd);
      return problem;
    }
    driver.ownsDescriptor = true;
  } else {
    for (auto [fd, needs] : {std::pair{0, O_RDONLY}, std::pair{1, O_WRONLY}}) {
      if (std::string problem = DescriptorProblem(fd, needs); !problem.empty()) {
        return "standard " + std::string(fd == 0 ? "input" : "output") + ", " + problem;
      }
    }
  }
  std::optional<End> in = Describe(inFd);
  std::optional<End> out = Describe(outFd);
  if (!in || !out) {
    if (driver.ownsDescriptor) close(inFd);
    driver.ownsDescriptor = false;
    return "descriptor " + std::to_string(inFd) + " cannot be used: " + std::strerror(errno);
  }
  const bool shared = in->fd == out->fd;
  OpenOwnDescription(*in, shared ? O_RDWR : O_RDONLY);
  if (shared) {
    out->io = in->io;
    out->flags = in->flags;
  } else {
    OpenOwnDescription(*out, O_WRONLY);
  }
  driver.in = *in;
  driver.out = *out;
  driver.binding = setting.binding;
  driver.telnet = setting.telnet;
  driver.utf8 = setting.utf8;
  driver.modemLines = setting.binding != Binding::kStdio && ReportsModemLines(driver.out);
  if (driver.modemLines) driver.txCapacity = kSerialTransmitCapacity;
  MakeRaw(driver.in);
  MakeRaw(driver.out);
  return {};
}

void CloseOwnDescriptions() {
  const bool shared = driver.out.io == driver.in.io;
  CloseOwnDescription(driver.in);
  if (shared) {
    driver.out.io = driver.out.fd;
  } else {
    CloseOwnDescription(driver.out);
  }
}

// A BBS that relays the caller through a socket of its own (SBBSNODE names its node
// directory) hangs up when the door leaves hangup.now there; shutting the socket down would
// end the relay instead of the call, for this door and every later one.
bool HostHangsUp() {
  const std::string node = GetEnv("SBBSNODE");
  if (node.empty()) return false;
  const std::string path = node + (node.ends_with('/') ? "" : "/") + "hangup.now";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd >= 0) close(fd);
  return true;
}

// Shuts our side of the line down so that the other side sees the end of the connection,
// unless the host hangs up itself.  A descriptor that is not ours to close is pointed at
// /dev/null, so that its number stays taken and nothing else of the program ends up on the
// line.
void ShutDownEnd(const End& end, bool hostHangsUp) {
  if (end.socket && !hostHangsUp) {
    shutdown(end.fd, SHUT_RDWR);
  } else if (driver.ownsDescriptor) {
    close(end.fd);
  } else {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, end.fd);
      close(null);
    }
  }
}

void HangUp() {
  DropOutput();
  RestoreTtys();
  CloseOwnDescriptions();
  const bool hostHangsUp = HostHangsUp();
  ShutDownEnd(driver.in, hostHangsUp);
  if (driver.out.fd != driver.in.fd) ShutDownEnd(driver.out, hostHangsUp);
  if (driver.ownsDescriptor) driver.in.fd = driver.out.fd = driver.in.io = driver.out.io = -1;
  driver.ownsDescriptor = false;
  driver.lost = driver.inputEnded = driver.hungUp = true;
}

// ---- Reading and writing without blocking.

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Runs one read or write that must not block on a descriptor that may be blocking and shared:
// the descriptor is non-blocking only for the length of the call.
template <typename Io>
ssize_t WithoutBlocking(const End& end, Io io) {
  if ((end.flags & O_NONBLOCK) != 0) return io();  // ours, or non-blocking as found
  fcntl(end.fd, F_SETFL, end.flags | O_NONBLOCK);
  const ssize_t result = io();
  const int error = errno;
  fcntl(end.fd, F_SETFL, end.flags);
  errno = error;
  return result;
}

ssize_t WriteLine(const std::uint8_t* bytes, std::size_t count) {
  ++driver.writeCalls;
  const End& out = driver.out;
  if (out.socket) return send(out.io, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
  return WithoutBlocking(out, [&] { return write(out.io, bytes, count); });
}

ssize_t ReadLine(std::uint8_t* bytes, std::size_t count) {
  const End& in = driver.in;
  if (in.socket) return recv(in.io, bytes, count, MSG_DONTWAIT);
  return WithoutBlocking(in, [&] { return read(in.io, bytes, count); });
}

void LineFailed() {
  driver.lost = true;
  DropOutput();
}

// One write of the buffered output, as much as the line takes now.
void FlushOnce() {
  if (driver.lost) DropOutput();
  if (TxPending() == 0) return;
  driver.lookDue = true;
  const ssize_t written = WriteLine(driver.tx.data() + driver.txHead, TxPending());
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

void StoreByte(std::uint8_t b) {
  if (!driver.utf8) {
    driver.rx[driver.rxEnd++] = b;
    ++driver.received;
    return;
  }
  std::array<std::uint8_t, line::kMaxDecodedBytes> decoded;
  const int count = line::DecodeUtf8(driver.utf8In, b, decoded.data());
  for (int i = 0; i < count; ++i) driver.rx[driver.rxEnd++] = decoded[static_cast<std::size_t>(i)];
  driver.received += static_cast<std::uint64_t>(count);
}

// Puts telnet commands of the door's own after the output collected so far.  Only a client
// that floods the line with requests while it reads nothing can find the buffer full; its
// requests then go unanswered.
void QueueCommand(const std::uint8_t* bytes, std::size_t count) {
  if (driver.lost) return;
  if (driver.txEnd + count > kTransmitCapacity && driver.txHead > 0) {
    std::copy(driver.tx.begin() + static_cast<std::ptrdiff_t>(driver.txHead),
              driver.tx.begin() + static_cast<std::ptrdiff_t>(driver.txEnd), driver.tx.begin());
    driver.txEnd -= driver.txHead;
    driver.txHead = 0;
  }
  if (driver.txEnd + count > kTransmitCapacity) return;
  std::copy_n(bytes, count, driver.tx.begin() + static_cast<std::ptrdiff_t>(driver.txEnd));
  driver.txEnd += count;
}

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
  const ssize_t got = ReadLine(raw.data(), room);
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

// Bytes written to the line that it has not sent yet (a socket: not yet taken by the peer).
std::size_t KernelQueued() {
  if (!driver.out.socket && !driver.out.tty) return 0;  // a pipe: written counts as sent
  int queued = 0;
  return ioctl(driver.out.fd, TIOCOUTQ, &queued) != 0 || queued < 0 ? 0 : static_cast<std::size_t>(queued);
}

bool KernelQueueEmpty() { return KernelQueued() == 0; }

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

bool OutputEmpty() {
  if (driver.lost) return true;  // nothing more goes out
  return TxPending() == 0 && KernelQueueEmpty();
}

// Transmit and Status come once per byte of a long text, and a clock read costs as much as
// the rest of the byte's work: while a few bytes wait (an echo, a prompt) their age is looked
// at on every call, once more are collected only on every kAgeCheckCalls-th call.
void FlushIfDue() {
  if (TxPending() == 0) return;
  if (TxPending() >= kAgeCheckCalls && ++driver.callsSinceAgeCheck < kAgeCheckCalls) return;
  driver.callsSinceAgeCheck = 0;
  if (NowNs() >= driver.flushDueNs) FlushOnce();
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

std::uint8_t TakeReceived() {
  ++driver.taken;
  return driver.rx[driver.rxHead++];
}

// Everything received so far came before the output now on its way leaves.
void NoteOutputOnItsWay() { driver.receivedWhileSending = driver.received; }

// A fresh record that keeps what belongs to the test or the bench, not to the line.
void Forget() {
  Driver fresh;
  fresh.clock = driver.clock;
  fresh.writeCalls = driver.writeCalls;
  driver = fresh;
}

}  // namespace

// Whether the port's line is the terminal or descriptor of standard input or output, named
// "stdio" or given as one of their descriptors.
bool BindsStdio(std::uint16_t port) {
  const std::optional<Setting> setting = ReadSetting(port);
  if (!setting) return false;
  if (setting->binding == Binding::kStdio) return true;
  if (setting->binding != Binding::kDescriptor) return false;
  struct stat line {};
  if (fstat(setting->fd, &line) != 0) return false;
  for (int standard : {0, 1}) {
    struct stat st {};
    if (fstat(standard, &st) == 0 && st.st_dev == line.st_dev && st.st_ino == line.st_ino) return true;
  }
  return false;
}

void TakeWaitingInput() {
  if (driver.open && !driver.lost) PollLine(0, false);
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
    driver.openedNs = SteadyNs();
    FlushOnce();
  }
  return kDriverSignature;
}

std::uint16_t WindowRows() {
  if (!driver.open || !driver.telnet) return 0;
  const std::int64_t deadline = driver.openedNs + std::int64_t{kWindowSizeWaitMs} * 1'000'000;
  while (!line::WindowSizeSettled(driver.decoder) && CarrierPresent() && !TerminationRequested()) {
    FlushOnce();
    const std::int64_t left = deadline - SteadyNs();
    if (left <= 0) break;
    PollLine(static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, kWaitSliceMs)), TxPending() > 0);
  }
  return driver.decoder.windowRows;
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
  // The kit asks for the status before every byte it sends.  While output is being collected
  // the line is looked at again only after each write (32 KiB, or 5 ms), so that sending stays
  // free of system calls per byte; an idle line is looked at on every call.
  const bool look = TxPending() == 0 || driver.lookDue;
  driver.lookDue = false;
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

namespace {

// Puts the encoded form of b into the transmit buffer, pushing the buffer out first when full.
// False once the line is lost.
bool Buffer(std::uint8_t b) {
  // UTF-8 never holds a 255, so telnet has to double only a byte that passes unchanged.
  std::array<std::uint8_t, line::kMaxUtf8Bytes + 1> bytes{b, 0};
  std::size_t count = 1;
  if (driver.utf8) count = static_cast<std::size_t>(line::EncodeUtf8(driver.utf8Out, b, bytes.data()));
  if (driver.telnet && count == 1) count = static_cast<std::size_t>(line::EncodeTelnet(bytes[0], bytes.data()));
  if (driver.txEnd + count > driver.txCapacity) PushAll();
  if (driver.lost) return false;
  if (TxPending() == 0) driver.flushDueNs = NowNs() + kMaxOutputAgeNs;
  std::copy_n(bytes.begin(), count, driver.tx.begin() + static_cast<std::ptrdiff_t>(driver.txEnd));
  driver.txEnd += count;
  return true;
}

// Bytes that no encoding of the line changes are copied as they are, as much as fits at a time.
void BufferPlain(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    if (driver.txEnd >= driver.txCapacity) PushAll();
    if (driver.lost) return;
    if (TxPending() == 0) driver.flushDueNs = NowNs() + kMaxOutputAgeNs;
    const std::size_t n = std::min(count, driver.txCapacity - driver.txEnd);
    std::copy_n(bytes, n, driver.tx.begin() + static_cast<std::ptrdiff_t>(driver.txEnd));
    driver.txEnd += n;
    bytes += n;
    count -= n;
  }
}

}  // namespace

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

bool EarlyInputWaiting(std::uint16_t port) {
  return IsOpenPort(port) && RxPending() > 0 && driver.taken < driver.receivedWhileSending;
}

void DropEarlyInput(std::uint16_t port) {
  if (!IsOpenPort(port) || driver.receivedWhileSending <= driver.taken) return;
  const std::uint64_t early = driver.receivedWhileSending - driver.taken;
  const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(early, RxPending()));
  driver.rxHead += dropped;
  driver.taken += dropped;
}

void PurgeOutput(std::uint16_t port) {
  if (!IsOpenPort(port)) return;
  DropOutput();
  driver.utf8Out = {};  // a code cut off by the purge must not swallow the next glyphs
  if (driver.out.tty && !driver.hungUp) tcflush(driver.out.fd, TCOFLUSH);
}

void SendBreak(std::uint16_t port, bool on) {
  if (!IsOpenPort(port) || !driver.modemLines || driver.hungUp) return;
  ioctl(driver.out.fd, on ? TIOCSBRK : TIOCCBRK);
}

void SetDtr(std::uint16_t port, bool on) {
  if (!IsOpenPort(port) || driver.hungUp) return;
  if (driver.modemLines) {
    int bits = TIOCM_DTR;
    ioctl(driver.out.fd, on ? TIOCMBIS : TIOCMBIC, &bits);
  } else if (!on) {
    HangUp();
  }
}

int PollDescriptor() {
  const bool full = RxPending() >= RxLimit();
  return driver.open && !driver.lost && !full ? driver.in.fd : -1;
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

void SetLineClockForTest(MonotonicNs now) { driver.clock = now; }

void ResetForTest() {
  DropOutput();  // a test's leftover output is not worth waiting for
  if (driver.open) Deinitialise(driver.port);
  driver = Driver{};
}

std::uint64_t LineWriteCalls() { return driver.writeCalls; }

}  // namespace platform::fossil
