// How fast text goes through DoorOutput to a caller on a socket, with the local screen kept:
// 1 MiB of plain text and 1 MiB of ANSI art that changes colour every few characters, written
// in display-file-sized statements.  Prints bytes per second, write calls per KiB and heap
// allocations per MiB; asserts nothing.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/caller_line.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "platform/fossil.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

constexpr std::size_t kTextBytes = 1024 * 1024;
constexpr std::size_t kStatement = 4096;  // one write statement, as a display file's block

std::string PlainText() {
  std::string text;
  while (text.size() < kTextBytes) {
    text += "The quick brown fox jumps over the lazy dog, and the wall keeps what callers say.\r\n";
  }
  text.resize(kTextBytes);
  return text;
}

// Blocks of colour, a new attribute every four to eight characters, as ANSI art has it.
std::string AnsiArt() {
  static const char* const kColours[] = {"\x1b[1;33m", "\x1b[0;36m", "\x1b[1;44m", "\x1b[0;31m",
                                         "\x1b[35;42m", "\x1b[0m", "\x1b[1;37;40m", "\x1b[32m"};
  std::string text;
  for (std::size_t i = 0; text.size() < kTextBytes; ++i) {
    text += kColours[i % 8];
    text.append(4 + i % 5, static_cast<char>(i % 3 == 0 ? '\xDB' : i % 3 == 1 ? '\xB1' : '\xDF'));
    if (i % 12 == 11) text += "\r\n";
  }
  text.resize(kTextBytes);
  return text;
}

struct Result {
  double bytesPerSecond = 0;
  double writesPerKiB = 0;
  double allocationsPerMiB = 0;
};

Result Send(const std::string& text) {
  int fds[2];
  if (!bench::OpenLineToCaller(fds, [] {
        kit::session = kit::SessionState{};
        kit::session.exitInfo.Set(kit::ExitInfoRecord::statusPage, 10);
      })) {
    return {};
  }
  std::chrono::steady_clock::time_point done;
  std::thread reader(bench::Drain, fds[1], text.size(), &done);

  const std::uint64_t writesBefore = platform::fossil::LineWriteCalls();
  const std::uint64_t allocationsBefore = allocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < text.size(); at += kStatement) {
    kit::StandardWrite(std::string_view(text).substr(at, kStatement));
  }
  while (platform::fossil::OutputPending()) {
    pollfd out{fds[0], POLLOUT, 0};
    poll(&out, 1, 55);
    platform::fossil::FlushTransmitBuffer();
  }
  reader.join();
  const std::chrono::duration<double> took = done - start;
  Result r;
  r.bytesPerSecond = static_cast<double>(text.size()) / took.count();
  const std::uint64_t writes = platform::fossil::LineWriteCalls() - writesBefore;
  r.writesPerKiB = static_cast<double>(writes) / (kTextBytes / 1024.0);
  r.allocationsPerMiB = static_cast<double>(allocations.load() - allocationsBefore);

  kit::RestoreStandardChannels();
  kit::CloseFossil();
  kit::SetFossilPort(kit::kNoFossilPort);
  platform::fossil::ResetForTest();
  close(fds[0]);
  close(fds[1]);
  return r;
}

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main() {
  constexpr int kRounds = 7;  // the machine is shared: the best and the median of a few rounds
  const std::string plain = PlainText();
  const std::string art = AnsiArt();
  for (const auto& [name, text] : {std::pair{"plain text", &plain}, std::pair{"ANSI art", &art}}) {
    std::vector<Result> rounds;
    for (int i = 0; i < kRounds; ++i) rounds.push_back(Send(*text));
    std::sort(rounds.begin(), rounds.end(),
              [](const Result& a, const Result& b) { return a.bytesPerSecond > b.bytesPerSecond; });
    const Result& best = rounds.front();
    const Result& median = rounds[kRounds / 2];
    std::printf("DoorOutput, 1 MiB of %s to a socket: best %.1f MB/s, median %.1f MB/s, "
                "%.3f write calls per KiB, %.0f allocations per MiB\n",
                name, best.bytesPerSecond / 1e6, median.bytesPerSecond / 1e6, median.writesPerKiB,
                median.allocationsPerMiB);
  }
  return 0;
}
