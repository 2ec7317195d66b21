// Test support for the FOSSIL driver through real lines: a Unix socket pair and a TCP
// connection given as fd:N, a pty's slave given as a device path.  The test holds the other
// side of the line ("the peer").  Where the driver's 5 ms output age would make a case depend
// on time, the platform's clock is frozen.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fossil.h"

namespace platform::fossil {

using namespace std::string_literals;

constexpr std::uint16_t kCom1 = 0;
constexpr int kPatienceMs = 5000;  // only a guard against hanging, never a measure
// What a telnet line sends first: WILL ECHO, WILL SGA, WILL BINARY, DO SGA, DO BINARY, DO NAWS.
inline const std::string kTelnetOpening = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00\xff\xfd\x1f"s;

inline std::int64_t frozenNowNs = 0;
inline std::int64_t FrozenClock() { return frozenNowNs; }

inline void Close(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// ---- The peer's side.

inline bool PeerReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

inline std::string PeerRead(int fd, std::size_t count) {
  std::string got;
  char chunk[8192];
  while (got.size() < count && PeerReadable(fd, kPatienceMs)) {
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

inline void PeerWrite(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The peer sees the connection end: end of file, a reset, or a pty's EIO.
inline bool PeerSeesEnd(int fd) {
  char c = 0;
  for (;;) {
    if (!PeerReadable(fd, kPatienceMs)) return false;
    const ssize_t n = read(fd, &c, 1);
    if (n == 0) return true;
    if (n < 0) return errno == EIO || errno == ECONNRESET;
  }
}

// Keeps asking the driver until pred holds; waits on the line, or briefly, in between.
inline bool Eventually(const std::function<bool()>& pred) {
  for (int waited = 0; waited < kPatienceMs; ++waited) {
    if (pred()) return true;
    pollfd p{PollDescriptor(), POLLIN, 0};
    if (p.fd >= 0) {
      poll(&p, 1, 1);
    } else {
      timespec ms{0, 1'000'000};
      nanosleep(&ms, nullptr);
    }
  }
  return pred();
}

inline bool Carrier() { return (Status(kCom1) & kCarrierDetect) != 0; }
inline bool DataWaiting() { return (Status(kCom1) & kDataWaiting) != 0; }
inline bool OutputEmpty() { return (Status(kCom1) & kOutputEmpty) != 0; }

inline void TransmitText(const std::string& text) {
  for (char c : text) Transmit(kCom1, static_cast<std::uint8_t>(c));
}

// Receives count bytes, or fewer when they do not come.
inline std::string ReceiveText(std::size_t count) {
  std::string got;
  while (got.size() < count && Eventually(DataWaiting)) got.push_back(static_cast<char>(Receive(kCom1)));
  return got;
}

// ---- The lines.

enum class Kind { kUnixSocket, kTcpSocket, kPty };

struct Line {
  std::string setting;  // FOSSIL_COM1
  int driverFd = -1;    // the descriptor handed over as fd:N, owned by the test
  int peer = -1;
};

inline Line UnixSocketLine(int type = SOCK_STREAM) {
  int fds[2];
  if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) return {};
  return {"fd:" + std::to_string(fds[0]), fds[0], fds[1]};
}

inline Line TcpLine() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  if (bind(listener, any, length) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, any, &length) != 0) {
    Close(listener);
    return {};
  }
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(client, any, length) != 0) Close(client);
  const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  Close(listener);
  if (client < 0 || server < 0) return {};
  return {"fd:" + std::to_string(server), server, client};
}

inline Line PtyLine() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  return {ptsname(master), -1, master};
}

inline Line MakeLine(Kind kind) {
  switch (kind) {
    case Kind::kUnixSocket:
      return UnixSocketLine();
    case Kind::kTcpSocket:
      return TcpLine();
    case Kind::kPty:
      return PtyLine();
  }
  return {};
}

inline std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kUnixSocket:
      return "UnixSocket";
    case Kind::kTcpSocket:
      return "TcpSocket";
    case Kind::kPty:
      return "PtyDevice";
  }
  return "";
}

class FossilTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
  void TearDown() override {
    ResetForTest();
    platform::SetMonotonicClockForTest(nullptr);
    unsetenv("FOSSIL_COM1");
    Close(line_.driverFd);
    Close(line_.peer);
  }

  // Binds COM1 to the line and opens it.
  void Open(Line line, const std::string& suffix = "") {
    line_ = std::move(line);
    ASSERT_FALSE(line_.setting.empty()) << "could not make the line";
    setenv("FOSSIL_COM1", (line_.setting + suffix).c_str(), 1);
    ASSERT_EQ(Initialise(kCom1), kDriverSignature);
  }

  void FreezeClock() {
    frozenNowNs = 1'000'000'000;
    platform::SetMonotonicClockForTest(FrozenClock);
  }

  Line line_;
};

}  // namespace platform::fossil
