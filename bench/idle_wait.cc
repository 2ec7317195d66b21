// How much processor an idle door uses: repeated ReleaseTimeSlice() for a while (10 s, or the
// seconds given as the argument), headless and, when standard input is a terminal, with the
// sysop's view, and with a console socket listening when PARLOSIGN_CONSOLE names a path.  Prints
// user plus system CPU time as a percentage of one core.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/console_socket.h"
#include "platform/screen.h"
#include "platform/wait.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Result {
  double cpuPercent;
  long slices;
};

Result Measure(double seconds) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  double cpuStart = CpuSeconds();
  long slices = 0;
  std::chrono::duration<double> elapsed{};
  do {
    platform::ReleaseTimeSlice();
    ++slices;
    elapsed = Clock::now() - start;
  } while (elapsed.count() < seconds);
  return {100.0 * (CpuSeconds() - cpuStart) / elapsed.count(), slices};
}

void Report(const char* what, Result result) {
  std::printf("%-9s %7.3f%% of one core, %ld time slices released\n", what, result.cpuPercent,
              result.slices);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (seconds <= 0) seconds = 10.0;
  Report("headless", Measure(seconds));
  if (std::getenv("PARLOSIGN_CONSOLE") != nullptr) {
    platform::console_socket::Open();
    Result listening = Measure(seconds);
    platform::console_socket::Close();
    Report("console", listening);
  }
  if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) {
    platform::StartView();
    platform::console::WriteLine("Measuring the idle wait with the view...");
    Result withView = Measure(seconds);
    platform::StopView();
    Report("view", withView);
  }
  return 0;
}
