// How fast a display file reaches a caller on a socket, and how soon the door's first byte
// does.  1 MB of ANSI text through DisplayFile, unpaged, to a reader thread; then the real
// parlosign binary started in a node made by ranode, timed from its start to the first byte
// on the caller's socket.  Prints the figures; asserts nothing.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/caller_line.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "platform/fossil.h"
#include "platform/program.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFileBytes = 1000 * 1000;

// An ANSI screen's worth of coloured lines, repeated to the size.
std::string AnsiText() {
  std::string text;
  for (int line = 0; text.size() < kFileBytes; ++line) {
    text += "\x1b[1;3" + std::to_string(line % 8) + "m";
    text += "The wall of line " + std::to_string(line) + ": " + std::string(50, static_cast<char>('a' + line % 26));
    text += "\r\n";
  }
  text.resize(kFileBytes);
  return text;
}

double DisplayThroughput(const fs::path& dir) {
  const fs::path file = dir / "BIG.ANS";
  std::ofstream(file, std::ios::binary) << AnsiText();
  int fds[2];
  if (!bench::OpenLineToCaller(fds, [] {
        kit::session.exitInfo.Set(kit::ExitInfoRecord::screenLength, 24);
        kit::keyboard.MultitaskerPresent = true;
      })) {
    return 0;
  }

  Clock::time_point done;
  const auto start = Clock::now();
  std::thread reader(bench::Drain, fds[1], kFileBytes, &done);
  kit::DisplayFile(file.string(), "", false);
  reader.join();
  kit::CloseFossil();
  close(fds[0]);
  close(fds[1]);
  const std::chrono::duration<double> took = done - start;
  return static_cast<double>(kFileBytes) / took.count() / 1e6;
}

// From the door's start to its first byte on the caller's socket, in milliseconds.
double FirstByteMs(const fs::path& dir, const fs::path& programs) {
  const fs::path node = dir / "node";
  fs::create_directories(node);
  const std::string make = (programs / "ranode").string() + " make " + node.string() +
                           " --speed 38400 --com 1 --ansi >/dev/null";
  if (std::system(make.c_str()) != 0) return -1;
  fs::create_symlink(programs / "parlosign", node / "door/parlosign");
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (chdir(node.c_str()) != 0) _exit(127);
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
    const std::string door = (node / "door/parlosign").string();
    execl(door.c_str(), door.c_str(), "BULL", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  pollfd p{fds[1], POLLIN, 0};
  double ms = -1;
  if (poll(&p, 1, 5000) > 0) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  close(fds[1]);  // the caller hangs up; the door ends
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(devnull);
  return ms;
}

}  // namespace

int main(int, char** argv) {
  const fs::path programs = fs::absolute(argv[0]).parent_path();
  const fs::path dir = fs::temp_directory_path() / ("parlosign-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("display file: 1 MB of ANSI text, unpaged, to a caller on a socket: %.1f MB/s\n",
              DisplayThroughput(dir));
  double best = -1, worst = 0;
  for (int run = 0; run < 5; ++run) {
    const double ms = FirstByteMs(dir / std::to_string(run), programs);
    if (ms >= 0 && (best < 0 || ms < best)) best = ms;
    if (ms > worst) worst = ms;
  }
  std::printf("first byte of the door on the caller's socket after its start: %.2f ms (worst of 5: %.2f ms)\n",
              best, worst);
  fs::remove_all(dir);
  return 0;
}
