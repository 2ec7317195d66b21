// The FOSSIL driver's line: its descriptors opened and described, put into raw mode and
// restored, shut down at a hang-up, and read and written without blocking.
//
// Descriptors that we inherit (stdio, fd:N) may be shared with the BBS, so their flags are never
// left changed: sockets get MSG_DONTWAIT; a blocking pipe or tty is opened a second time through
// /proc/self/fd, non-blocking, so that each read or write is one system call (where that open is
// refused, it is made non-blocking only for the one read or write).  A tty is put into raw mode
// keeping its speed, character format, parity and RTS/CTS, with the driver's XON/XOFF off (a
// caller's Ctrl-S would stop the output), and is restored when the line is released.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/fossil_driver.h"
#include "platform/program.h"

namespace platform::fossil {

namespace {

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

}  // namespace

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

namespace {

bool ReportsModemLines(const End& end) {
  int bits = 0;
  return end.tty && ioctl(end.fd, TIOCMGET, &bits) == 0;
}

}  // namespace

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
  driver.utf8 = setting.utf8 && !setting.cp437;
  driver.charsetGiven = setting.utf8 || setting.cp437;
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

namespace {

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

}  // namespace

void ShutDownLine() {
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

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

namespace {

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

}  // namespace

ssize_t WriteToLine(const std::uint8_t* bytes, std::size_t count) {
  ++driver.writeCalls;
  const End& out = driver.out;
  if (out.socket) return send(out.io, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
  return WithoutBlocking(out, [&] { return write(out.io, bytes, count); });
}

ssize_t ReadFromLine(std::uint8_t* bytes, std::size_t count) {
  const End& in = driver.in;
  if (in.socket) return recv(in.io, bytes, count, MSG_DONTWAIT);
  return WithoutBlocking(in, [&] { return read(in.io, bytes, count); });
}

// Bytes written to the line that it has not sent yet (a socket: not yet taken by the peer).
std::size_t KernelQueued() {
  if (!driver.out.socket && !driver.out.tty) return 0;  // a pipe: written counts as sent
  int queued = 0;
  return ioctl(driver.out.fd, TIOCOUTQ, &queued) != 0 || queued < 0 ? 0 : static_cast<std::size_t>(queued);
}

bool KernelQueueEmpty() { return KernelQueued() == 0; }

// The modem's control lines, on a serial line; a line without them drops the call by shutting
// down when DTR goes.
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
    ShutDownLine();
  }
}

}  // namespace platform::fossil
