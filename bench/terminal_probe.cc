// What asking the caller's terminal costs a call: AskTheTerminal on a socket line, against a
// caller that answers each question as soon as it reads it (beside it, the round trip of one
// byte on the same kind of line) and against one that never answers.  Prints the median and
// the worst of the runs, in milliseconds.  Asserts nothing.
// Usage: bench_terminal_probe [runs, default 20]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/caller_line.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/terminal_probe.h"
#include "platform/fossil.h"
#include "bench/baselines.h"

namespace {

using bench::Clock;

using bench::Ms;

// A terminal: each question answered once it has arrived whole, until the line closes.
void Answer(int fd, bool answers) {
  std::string seen;
  std::size_t looked = 0;
  int positions = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    seen.append(buffer, static_cast<std::size_t>(n));
    for (;;) {
      const std::size_t at = seen.find("\x1b[", looked);
      if (at == std::string::npos) break;
      std::size_t end = at + 2;
      while (end < seen.size() && (seen[end] < 0x40 || seen[end] > 0x7E)) ++end;
      if (end >= seen.size()) break;  // the rest comes with the next read
      looked = end + 1;
      const std::string question = seen.substr(at, end + 1 - at);
      std::string reply;
      if (question == "\x1b[6n") reply = ++positions == 1 ? "\x1b[1;2R" : "\x1b[25;80R";
      if (question == "\x1b[c") reply = "\x1b[?1;2c";
      if (answers && !reply.empty() && write(fd, reply.data(), reply.size()) < 0) return;
    }
  }
}

// One byte there and back on a socket pair: the round trip that an answer costs at least.
double RoundTripMs() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  std::thread echo([fd = fds[1]] {
    char b;
    if (read(fd, &b, 1) == 1) [[maybe_unused]] ssize_t n = write(fd, &b, 1);
  });
  const Clock::time_point start = Clock::now();
  char b = 'x';
  [[maybe_unused]] ssize_t n = write(fds[0], &b, 1);
  n = read(fds[0], &b, 1);
  const double ms = Ms(Clock::now() - start);
  echo.join();
  close(fds[0]);
  close(fds[1]);
  return ms;
}

struct Figures {
  double median = 0;
  double worst = 0;
};

Figures Summary(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.back()};
}

Figures Probe(bool answers, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    int fds[2];
    kit::session = kit::SessionState{};
    if (!bench::OpenLineToCaller(fds, [] {})) return {};
    std::thread terminal(Answer, fds[1], answers);
    const Clock::time_point start = Clock::now();
    kit::AskTheTerminal();
    times.push_back(Ms(Clock::now() - start));
    kit::CloseFossil();
    platform::fossil::ResetForTest();
    shutdown(fds[1], SHUT_RDWR);
    terminal.join();
    close(fds[0]);
    close(fds[1]);
  }
  return Summary(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::vector<double> trips;
  for (int run = 0; run < runs; ++run) trips.push_back(RoundTripMs());
  const Figures trip = Summary(trips);
  const Figures answering = Probe(true, runs);
  const Figures silent = Probe(false, runs);
  std::printf("round trip of one byte on a socket:     median %8.3f ms, worst %8.3f ms\n", trip.median, trip.worst);
  std::printf("asking a terminal that answers:         median %8.3f ms, worst %8.3f ms\n", answering.median,
              answering.worst);
  std::printf("asking a terminal that never answers:   median %8.3f ms, worst %8.3f ms (bound %d ms)\n",
              silent.median, silent.worst, kit::kProbeWaitMs);
  return 0;
}
