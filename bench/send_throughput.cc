// How fast the line driver sends a long text, and in how many writes: 1 MiB through Transmit
// to a reader thread draining a Unix socket pair.  Prints the figures; asserts nothing.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/fossil.h"

namespace fossil = platform::fossil;

namespace {

constexpr std::size_t kTextBytes = 1024 * 1024;

void Drain(int fd, std::size_t expected) {
  char chunk[65536];
  std::size_t got = 0;
  while (got < expected) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
}

struct Result {
  double bytesPerSecond = 0;
  double writesPerKiB = 0;
};

// Sends the text to a reader thread; with checkStatus the status is asked before each byte, as
// the kit does.
Result Send(bool checkStatus) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
  if (fossil::Initialise(0) != fossil::kDriverSignature) return {};

  const auto start = std::chrono::steady_clock::now();
  std::thread reader(Drain, fds[1], kTextBytes);
  for (std::size_t i = 0; i < kTextBytes; ++i) {
    if (checkStatus) fossil::Status(0);
    fossil::Transmit(0, static_cast<std::uint8_t>('A' + i % 26));
  }
  while (fossil::OutputPending()) {
    pollfd out{fds[0], POLLOUT, 0};
    poll(&out, 1, 55);
    fossil::FlushTransmitBuffer();
  }
  reader.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  Result result;
  result.bytesPerSecond = static_cast<double>(kTextBytes) / took.count();
  result.writesPerKiB = static_cast<double>(fossil::LineWriteCalls()) / (kTextBytes / 1024);
  fossil::Deinitialise(0);
  close(fds[0]);
  close(fds[1]);
  return result;
}

}  // namespace

int main() {
  for (bool checkStatus : {false, true}) {
    const Result r = Send(checkStatus);
    std::printf("send 1 MiB over a socket%s: %.0f bytes/s, %.3f write calls per KiB\n",
                checkStatus ? ", status before each byte" : "", r.bytesPerSecond, r.writesPerKiB);
  }
  return 0;
}
