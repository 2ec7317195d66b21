// The console socket.  The listening socket and the one attached console are non-blocking;
// what the console has not yet taken waits in a bounded backlog of whole frames.  The console
// is sent an update only when the backlog is nearly empty, computed against the cells it was
// last sent, so a slow console sees fewer, larger updates and the door never waits for it.
// A console whose backlog has not moved for about five seconds, or outgrows its bound, or that
// has not asked for the screen five seconds after connecting, is dropped, so that a stuck one
// does not keep the node's only console slot.
#include "platform/console_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/notice_log.h"
#include "platform/screen_state.h"

namespace platform::console_socket {
namespace {

namespace protocol = console_protocol;
constexpr std::int64_t kSendIntervalMs = 40;
constexpr std::size_t kComposeBacklog = 8 * 1024;  // no new update above this
constexpr std::size_t kMaxBacklog = 64 * 1024;     // a console this far behind is dropped
constexpr std::size_t kKeyRoom = 128;
constexpr std::size_t kReadChunk = 256;  // at most 51 keys, so a read always fits the queue
constexpr int kListenBacklog = 4;

constexpr char kBusy[] = "Another console is attached to this node.";
constexpr char kWrongVersion[] = "This door speaks console protocol 1 only.";
constexpr char kGarbage[] = "Not the console protocol; the console is detached.";
constexpr char kEnded[] = "The door has ended.";

struct ConsoleState {
  bool opened = false;
  bool atExitRegistered = false;
  int listenFd = -1;
  std::string path;
  pid_t owner = 0;  // a forked child must not remove the parent's socket
  int clientFd = -1;
  bool screenAsked = false;
  std::uint32_t acceptedAt = 0;  // a console that never asks for the screen is let go
  protocol::Decoder decoder = protocol::MakeDecoder(protocol::Direction::kToDoor);
  std::string backlog;
  bool stalled = false;
  std::uint32_t stalledSince = 0;
  ScreenCells sent{};
  protocol::Cursor sentCursor;
  std::int64_t lastSendMs = 0;
  bool updateOwed = false;  // a change may have been held back by the interval
  std::array<protocol::KeyCodes, kKeyRoom> keys{};
  std::size_t keyHead = 0;
  std::size_t keyCount = 0;
};
ConsoleState console;

std::int64_t nowMs() { return MonotonicNs() / 1'000'000; }

std::uint32_t TicksSince(std::uint32_t since) {
  const std::uint32_t now = TickCount();
  return now >= since ? now - since : now + kTicksPerDay - since;
}

protocol::Cursor CursorNow() {
  const ScreenPosition at = CursorPosition();
  return protocol::Cursor{at.column, at.row};
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// A socket file that nobody listens on any more (its door was killed) may be replaced; any
// other file is not the door's to remove.  Whether nobody listened there, and why a socket that
// nobody listened on stays (the errno of its removal, 0 when it went).
struct StaleLook {
  bool stale = false;
  int removeError = 0;
};

// Whether the kernel's list of Unix sockets holds one that listens at the path; true when the
// list cannot be read.  Flag 0x10000 marks a listening socket.
bool ListedAsListening(const std::string& path) {
  std::FILE* list = std::fopen("/proc/net/unix", "re");
  if (list == nullptr) return true;
  bool listening = false;
  char line[512];
  while (!listening && std::fgets(line, sizeof line, list) != nullptr) {
    unsigned long flags = 0;
    char name[256] = {};
    if (std::sscanf(line, "%*s %*s %*s %lx %*s %*s %*s %255s", &flags, name) == 2) {
      listening = (flags & 0x10000) != 0 && path == name;
    }
  }
  std::fclose(list);
  return listening;
}

StaleLook RemoveStaleSocket(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return {};
  const sockaddr_un address = AddressOf(path);
  const bool connected = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  close(probe);
  // Another user's socket may refuse the connection for its permissions alone: the kernel's
  // list tells whether anybody listens there.
  const bool nobody = !connected && (error == ECONNREFUSED || (error == EACCES && !ListedAsListening(path)));
  if (!nobody) return {};
  return {true, unlink(path.c_str()) == 0 ? 0 : errno};
}

// Why a path that is in use cannot be listened on: the door leaves it alone, and the sysop
// must hear why the console is missing (someone else may have taken the path first, or left a
// socket that the door may not remove).
std::string InUse(const std::string& path, const StaleLook& look) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "the path is in use";
  if (!S_ISSOCK(info.st_mode)) return "a file that is no socket is in its place";
  const std::string owner = "user " + std::to_string(info.st_uid);
  if (look.stale) {
    return "a socket of " + owner + " that nobody listens on is in its place, and the door may not remove it (" +
           std::strerror(look.removeError) + ")";
  }
  return "a program of " + owner + " listens there";
}

// Binds with a umask that leaves the socket file to its owner from the first moment.  -1 with
// the reason in `why` when it cannot listen.
int Listen(const std::string& path, std::string& why) {
  const sockaddr_un address = AddressOf(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      why = std::strerror(errno);
      return -1;
    }
    const mode_t saved = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    umask(saved);
    if (bound == 0 && listen(fd, kListenBacklog) == 0) return fd;
    why = std::strerror(errno);
    close(fd);
    if (bound == 0) {
      unlink(path.c_str());
      return -1;
    }
    why = std::strerror(error);
    if (error != EADDRINUSE) return -1;
    const StaleLook look = RemoveStaleSocket(path);
    if (!look.stale || look.removeError != 0) {
      why = InUse(path, look);
      return -1;
    }
  }
  return -1;
}

void CloseAtExit() { Close(); }

void Drop() {
  if (console.clientFd >= 0) close(console.clientFd);
  console.clientFd = -1;
  console.screenAsked = false;
  console.backlog.clear();
  console.stalled = false;
}

// Writes what the socket takes now; drops a console that is gone or has stalled too long.
void Flush() {
  while (console.clientFd >= 0 && !console.backlog.empty()) {
    const ssize_t n = send(console.clientFd, console.backlog.data(), console.backlog.size(),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      console.backlog.erase(0, static_cast<std::size_t>(n));
      console.stalled = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!console.stalled) {
        console.stalled = true;
        console.stalledSince = TickCount();
      } else if (TicksSince(console.stalledSince) >= kStalledTicks) {
        Drop();
      }
      return;
    }
    Drop();
  }
}

void Queue(std::string_view frames) {
  if (console.clientFd < 0) return;
  if (console.backlog.size() + frames.size() > kMaxBacklog) {
    Drop();
    return;
  }
  console.backlog.append(frames);
  Flush();
}

// A last word on a console that is being let go, if its socket takes it now.
void SayAndDrop(std::string_view text) {
  std::string frame;
  protocol::AppendNotice(frame, text);
  if (console.backlog.size() + frame.size() <= kMaxBacklog) console.backlog += frame;
  Flush();
  Drop();
}

void SendWholeScreen() {
  std::string frame;
  const ScreenCells& cells = ScreenMemory();
  const protocol::Cursor cursor = CursorNow();
  protocol::AppendFullScreen(frame, cells, cursor);
  console.sent = cells;
  console.sentCursor = cursor;
  console.lastSendMs = nowMs();
  console.screenAsked = true;
  Queue(frame);
}

void PushKey(protocol::KeyCodes key) {
  if (key.count == 0 || console.keyCount == kKeyRoom) return;
  console.keys[(console.keyHead + console.keyCount) % kKeyRoom] = key;
  ++console.keyCount;
}

// Acts on one message from the console: a key, or a screen request in some version.
void Take(const protocol::Message& message) {
  if (message.type == protocol::kKey) {
    PushKey(protocol::KeyOf(message.payload));
  } else if (static_cast<std::uint8_t>(message.payload[0]) != protocol::kVersion) {
    SayAndDrop(kWrongVersion);
  } else {
    SendWholeScreen();
  }
}

// Reads what the console sent, without waiting; true when a key arrived.
bool ReadConsole() {
  const std::size_t keysBefore = console.keyCount;
  while (console.clientFd >= 0 && kKeyRoom - console.keyCount >= kReadChunk / 5 + 1) {
    char buffer[kReadChunk];
    const ssize_t n = recv(console.clientFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      Drop();  // gone, perhaps in the middle of a frame: whatever it sent whole still counts
      break;
    }
    for (ssize_t i = 0; i < n && console.clientFd >= 0; ++i) {
      protocol::Message message;
      switch (protocol::Feed(console.decoder, static_cast<std::uint8_t>(buffer[i]), message)) {
        case protocol::FeedResult::kMore: break;
        case protocol::FeedResult::kMessage: Take(message); break;
        case protocol::FeedResult::kError: SayAndDrop(kGarbage); break;
      }
    }
  }
  return console.keyCount > keysBefore;
}

// Takes a waiting connection; false when none could be taken (none left, or no descriptor
// free), so that the wait does not spin on it.
bool Accept() {
  const int fd = accept4(console.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return false;
  if (console.clientFd >= 0) {
    std::string frame;
    protocol::AppendNotice(frame, kBusy);
    [[maybe_unused]] const ssize_t sent = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
    return true;
  }
  console.clientFd = fd;
  console.acceptedAt = TickCount();
  console.decoder = protocol::MakeDecoder(protocol::Direction::kToDoor);
  console.screenAsked = false;
  console.backlog.clear();
  console.stalled = false;
  return true;
}

}  // namespace

void Open() {
  if (console.opened) return;
  console.opened = true;
  const char* path = std::getenv("PARLOSIGN_CONSOLE");
  if (path == nullptr || *path == '\0') return;
  std::string why = "the path is longer than " + std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
  if (std::strlen(path) < sizeof(sockaddr_un{}.sun_path)) {
    console.path = path;
    console.listenFd = Listen(console.path, why);
  }
  if (console.listenFd < 0) {
    platform::Notice("No console: cannot listen at " + std::string(path) + ": " + why);
    return;
  }
  console.owner = getpid();
  if (!console.atExitRegistered) {
    console.atExitRegistered = true;
    std::atexit(CloseAtExit);
  }
}

void Close() {
  if (console.clientFd >= 0 && getpid() == console.owner) {
    if (console.screenAsked) {
      console.lastSendMs = nowMs() - kSendIntervalMs;
      SendScreen();
    }
    SayAndDrop(kEnded);
  }
  Drop();
  if (console.listenFd >= 0) {
    close(console.listenFd);
    if (getpid() == console.owner) unlink(console.path.c_str());
  }
  const bool registered = console.atExitRegistered;
  console = ConsoleState{};
  console.atExitRegistered = registered;
}

bool Listening() { return console.listenFd >= 0; }
bool Attached() { return console.clientFd >= 0 && console.screenAsked; }

int AddPollDescriptors(pollfd* fds, int count) {
  if (console.listenFd < 0) return count;
  fds[count++] = pollfd{console.listenFd, POLLIN, 0};
  if (console.clientFd >= 0) {
    short events = console.backlog.empty() ? 0 : POLLOUT;
    // A full key queue is left to fill the socket instead of waking every wait.
    if (console.keyCount < kKeyRoom / 2) events |= POLLIN;
    fds[count++] = pollfd{console.clientFd, events, 0};
  }
  return count;
}

bool Owns(int fd) { return fd >= 0 && (fd == console.listenFd || fd == console.clientFd); }

bool HandlePollEvents(pollfd& fd) {
  if (fd.revents == 0) return false;
  if (fd.fd == console.listenFd) {
    if (Accept()) return true;  // the next wait polls the new console
    fd.fd = -1;                 // left out for the rest of this wait
    return false;
  }
  bool wake = false;
  if ((fd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) wake = ReadConsole();
  if ((fd.revents & POLLOUT) != 0) Flush();
  if (fd.fd != console.clientFd) {
    fd.fd = -1;
  } else if (console.backlog.empty()) {
    fd.events = static_cast<short>(fd.events & ~POLLOUT);
  }
  return wake;
}

std::optional<protocol::KeyCodes> TakeKey() {
  if (console.keyCount == 0 && console.clientFd >= 0) ReadConsole();
  if (console.keyCount == 0) return std::nullopt;
  const protocol::KeyCodes key = console.keys[console.keyHead];
  console.keyHead = (console.keyHead + 1) % kKeyRoom;
  --console.keyCount;
  return key;
}

void SendScreen() {
  if (console.clientFd >= 0 && !console.screenAsked && TicksSince(console.acceptedAt) >= kStalledTicks) {
    Drop();
  }
  if (!Attached()) return;
  Flush();
  if (!Attached() || console.backlog.size() > kComposeBacklog) return;
  const std::int64_t now = nowMs();
  if (now - console.lastSendMs < kSendIntervalMs) {
    console.updateOwed = true;
    return;
  }
  console.updateOwed = false;
  const ScreenCells& cells = ScreenMemory();
  const protocol::Cursor cursor = CursorNow();
  std::string frame;
  protocol::AppendUpdate(frame, console.sent, cells, console.sentCursor, cursor);
  if (frame.empty()) return;
  console.sent = cells;
  console.sentCursor = cursor;
  console.lastSendMs = now;
  Queue(frame);
}

int WaitBound(int milliseconds) {
  if (!Attached() || !console.updateOwed || milliseconds <= 1) return milliseconds;
  const std::int64_t due = console.lastSendMs + kSendIntervalMs - nowMs();
  return static_cast<int>(std::clamp<std::int64_t>(due, 1, milliseconds));
}

void Bell() {
  if (!Attached()) return;
  std::string frame;
  protocol::AppendFrame(frame, protocol::kBell, {});
  Queue(frame);
}

void Notice(std::string_view cp437) {
  if (console.clientFd < 0) return;
  std::string frame;
  protocol::AppendNotice(frame, cp437);
  Queue(frame);
}


}  // namespace platform::console_socket
