// The real parlosign binary as a BBS starts it: a node made by ranode, the caller on a socket,
// the menu file replaced by the file under test.  Prints, each the median of 5 runs:
//   - a 1 MiB display file (plain text, and ANSI art with a colour change every 2-6
//     characters) from the first to the last byte received, and the door's processor time
//     meanwhile; a raw socket copy of the same size beside it;
//   - exec to the first byte, and exec to the whole shipped menu on a RemoteAccess node and on
//     a DOOR32.SYS node; printf's exec to its byte beside them;
//   - the door idle at the menu: share of one core and wakes a second;
//   - write system calls per 8 KiB of output on a socket, a pipe and a tty line (counted with
//     strace, when it is installed).
// Asserts nothing.  Usage: bench_door_binary [idle seconds, default 5]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/baselines.h"

namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;
using bench::PrintfFirstByteMs;
using bench::RawSocketCopyMs;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kRuns = 5;
constexpr char kEndMark[] = "\r\n\x1b[0m-- end of the bench file --";

fs::path programs;  // where parlosign and ranode are: beside this bench

std::string PlainText() {
  std::string text;
  for (int line = 0; text.size() < kMiB; ++line) {
    std::string row = "Line " + std::to_string(line) + " of the wall, plain text as a menu file holds it";
    row.resize(78, '.');
    text += row + "\r\n";
  }
  text.resize(kMiB - (sizeof kEndMark - 1));
  return text + kEndMark;
}

// ANSI art: runs of 2 to 6 block and letter characters, each in a colour of its own.
std::string AnsiArt() {
  std::mt19937 random(1);
  const std::string glyphs = "\xB0\xB1\xB2\xDB\xDC\xDF abcXYZ";
  std::string text;
  int column = 0;
  while (text.size() < kMiB) {
    text += "\x1b[" + std::to_string(random() % 2) + ";3" + std::to_string(random() % 8) + ";4" +
            std::to_string(random() % 8) + "m";
    const int run = 2 + static_cast<int>(random() % 5);
    for (int i = 0; i < run; ++i, ++column) text += glyphs[random() % glyphs.size()];
    if (column >= 75) {
      text += "\r\n";
      column = 0;
    }
  }
  text.resize(kMiB - (sizeof kEndMark - 1));
  // A sequence cut at the end would swallow the mark's first byte.
  const std::size_t esc = text.rfind('\x1b');
  if (esc != std::string::npos && text.find('m', esc) == std::string::npos) text.resize(esc);
  return text + kEndMark;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Processor time of a process so far, in nanoseconds, and its voluntary context switches.
double RunNs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  stat >> ns;
  return ns;
}

double Wakes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stod(line.substr(24));
  }
  return 0;
}

enum class NodeKind { kRemoteAccess, kDoor32 };
enum class LineKind { kSocket, kPipe, kTty };

// One start of the door in a fresh node, with the menu file given.
struct DoorStart {
  NodeKind node = NodeKind::kRemoteAccess;
  LineKind line = LineKind::kSocket;
  std::string menu;                     // the bytes of ROLV_Mnu.ANS
  std::vector<std::string> wrapper;     // run the door under this (strace)
  double idleSeconds = 0;               // stay at the menu this long, measuring
};

struct Figures {
  bool ok = false;
  double firstByteMs = 0;   // exec to first byte
  double menuDoneMs = 0;    // exec to the menu's last byte
  double displayMs = 0;     // first to last byte
  double displayCpuMs = 0;  // the door's processor time from first to last byte
  double idleCore = 0;      // share of one core at the menu
  double idleWakes = 0;     // wakes a second at the menu
  double bytes = 0;         // received up to the menu's last byte
};

bool MakeNode(const fs::path& node, const DoorStart& start, int handle) {
  std::string make = (programs / "ranode").string() + " make " + node.string() + " --ansi --minutes-left 60";
  if (start.node == NodeKind::kDoor32) {
    make += " --door32 --speed 38400 --comm-type 2 --comm-handle " + std::to_string(handle);
  } else {
    make += " --speed 38400 --com 1";
  }
  if (std::system((make + " >/dev/null").c_str()) != 0) return false;
  fs::create_symlink(programs / "parlosign", node / "door/parlosign");
  std::ofstream(node / "door/ROLV_Mnu.ANS", std::ios::binary | std::ios::trunc) << start.menu;
  return true;
}

Figures Run(const DoorStart& start) {
  Figures f;
  char dirTemplate[] = "/tmp/parlosign-bench-door.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return f;
  const fs::path node = dirTemplate;

  // callerRead: what the bench reads; doorIn / doorOut: the door's ends (-1: as doorIn).
  int callerRead = -1, callerWrite = -1, doorIn = -1, doorOut = -1;
  if (start.line == LineKind::kSocket) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return f;
    callerRead = callerWrite = sv[1];
    doorIn = sv[0];
  } else if (start.line == LineKind::kPipe) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return f;
    callerRead = out[0];
    doorOut = out[1];
    doorIn = in[0];
    callerWrite = in[1];
  } else {
    callerRead = callerWrite = posix_openpt(O_RDWR | O_NOCTTY);
    if (callerRead < 0 || grantpt(callerRead) != 0 || unlockpt(callerRead) != 0) return f;
    doorIn = open(ptsname(callerRead), O_RDWR | O_NOCTTY);
  }
  fcntl(callerRead, F_SETFD, FD_CLOEXEC);
  fcntl(callerWrite, F_SETFD, FD_CLOEXEC);
  if (!MakeNode(node, start, doorIn)) return f;

  // The child tells the moment of its exec through a pipe that the exec closes.
  int execTime[2];
  if (pipe2(execTime, O_CLOEXEC) != 0) return f;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (start.line == LineKind::kSocket) {
      dup2(null, 0);
      dup2(null, 1);
    } else {
      if (start.line == LineKind::kTty) setsid();
      dup2(doorIn, 0);
      dup2(doorOut >= 0 ? doorOut : doorIn, 1);
    }
    dup2(null, 2);
    if (chdir(node.c_str()) != 0) _exit(127);
    unsetenv("RA");
    // The caller's terminal is not asked (+cp437): the bench's caller never answers, and
    // bench_terminal_probe measures what asking costs.
    setenv("FOSSIL_COM1", "+cp437", 1);
    if (start.node == NodeKind::kRemoteAccess) {
      const std::string line = start.line == LineKind::kSocket ? "fd:" + std::to_string(doorIn) : "stdio";
      setenv("FOSSIL_COM1", (line + "+cp437").c_str(), 1);
    }
    std::vector<std::string> args = start.wrapper;
    args.push_back((node / "door/parlosign").string());
    args.push_back("BULL");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const Clock::time_point now = Clock::now();
    if (write(execTime[1], &now, sizeof now) != sizeof now) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(execTime[1]);
  Clock::time_point exec = Clock::now();
  if (read(execTime[0], &exec, sizeof exec) != sizeof exec) exec = Clock::now();
  close(execTime[0]);
  close(doorIn);
  if (doorOut >= 0) close(doorOut);

  std::string received;
  const std::string tail = start.menu.substr(start.menu.size() - std::min<std::size_t>(start.menu.size(), 24));
  Clock::time_point first{}, last{};
  double cpuAtFirst = 0, cpuAtLast = 0;
  bool answeredNaws = false;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    pollfd p{callerRead, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(callerRead, buffer.data(), buffer.size());
    if (n <= 0) break;
    if (received.empty()) {
      first = Clock::now();
      cpuAtFirst = RunNs(pid);
    }
    received.append(buffer.data(), static_cast<std::size_t>(n));
    // A telnet client's terminal answers a request for its window size at once: 80 x 25.
    static const std::string kDoNaws = "\xff\xfd\x1f";
    if (!answeredNaws && received.find(kDoNaws) != std::string::npos) {
      static constexpr char kWindowBytes[] = "\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0";
      static const std::string kWindow(kWindowBytes, sizeof kWindowBytes - 1);
      answeredNaws = write(callerWrite, kWindow.data(), kWindow.size()) == static_cast<ssize_t>(kWindow.size());
    }
    const std::size_t window = tail.size() + static_cast<std::size_t>(n);
    if (received.find(tail, received.size() > window ? received.size() - window : 0) != std::string::npos) {
      last = Clock::now();
      cpuAtLast = RunNs(pid);
      f.bytes = static_cast<double>(received.size());
      f.ok = true;
      break;
    }
  }
  if (f.ok) {
    f.firstByteMs = Ms(first - exec);
    f.menuDoneMs = Ms(last - exec);
    f.displayMs = Ms(last - first);
    f.displayCpuMs = (cpuAtLast - cpuAtFirst) / 1e6;
    if (start.idleSeconds > 0) {
      const double ran = RunNs(pid), woke = Wakes(pid);
      const auto from = Clock::now();
      // The caller reads whatever comes meanwhile (nothing should).
      for (auto until = from + std::chrono::duration<double>(start.idleSeconds); Clock::now() < until;) {
        pollfd p{callerRead, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        const bool readable = poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) > 0;
        if (readable && read(callerRead, buffer.data(), buffer.size()) <= 0) break;
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
      f.idleCore = (RunNs(pid) - ran) / 1e9 / seconds;
      f.idleWakes = (Wakes(pid) - woke) / seconds;
    }
  }
  close(callerWrite);  // the caller hangs up: the door ends
  if (callerRead != callerWrite) close(callerRead);
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  fs::remove_all(node);
  return f;
}

std::vector<Figures> Runs(const DoorStart& start) {
  std::vector<Figures> runs;
  for (int i = 0; i < kRuns; ++i) {
    Figures f = Run(start);
    if (f.ok) runs.push_back(f);
  }
  return runs;
}

double MedianOf(const std::vector<Figures>& runs, double Figures::*field) {
  std::vector<double> values;
  for (const Figures& f : runs) values.push_back(f.*field);
  return Median(values);
}

bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

struct Calls {
  double writes = -1;  // write, writev, send, sendto, sendmsg on the caller's line
  double modes = 0;    // fcntl on the caller's line: its mode set around a write
  double bytes = 0;    // that the caller received
};

// The system calls on the caller's line of a door showing the menu given, from strace's trace:
// the line is the descriptor handed over (fd:N, or standard input and output) and whatever the
// door opens again through /proc/self/fd.
Calls CountCalls(LineKind line, const std::string& menu) {
  const fs::path trace = fs::temp_directory_path() / ("parlosign-bench-strace." + std::to_string(getpid()));
  DoorStart start;
  start.line = line;
  start.menu = menu;
  start.wrapper = {"strace", "-qq", "-s", "0", "-o", trace.string(), "-e",
                   "trace=write,writev,send,sendto,sendmsg,fcntl,openat,dup2,dup3,close"};
  Calls calls;
  const Figures run = Run(start);
  if (!run.ok) return calls;
  calls.bytes = run.bytes;
  std::ifstream in(trace);
  std::vector<int> lineFds = line == LineKind::kSocket ? std::vector<int>{} : std::vector<int>{0, 1};
  bool firstSend = true;
  double writes = 0;
  for (std::string row; std::getline(in, row);) {
    const std::size_t open = row.find('(');
    if (open == std::string::npos) continue;
    const std::string name = row.substr(0, open);
    const int fd = std::atoi(row.c_str() + open + 1);
    const std::size_t equals = row.rfind("= ");
    const int result = equals == std::string::npos ? -1 : std::atoi(row.c_str() + equals + 2);
    auto onLine = [&](int d) { return std::find(lineFds.begin(), lineFds.end(), d) != lineFds.end(); };
    if (name == "openat" && row.find("/proc/self/fd/") != std::string::npos && result >= 0) {
      lineFds.push_back(result);
    } else if (name == "close" && onLine(fd) && fd > 2) {
      lineFds.erase(std::find(lineFds.begin(), lineFds.end(), fd));
    } else if (name.find("send") != std::string::npos && line == LineKind::kSocket) {
      if (firstSend) lineFds.push_back(fd);  // the socket is the only descriptor sent to
      firstSend = false;
      writes += onLine(fd);
    } else if (name.find("write") != std::string::npos && onLine(fd)) {
      ++writes;
    } else if (name == "fcntl" && onLine(fd) && row.find("F_SETFL") != std::string::npos) {
      ++calls.modes;
    }
  }
  fs::remove(trace);
  calls.writes = writes;
  return calls;
}

}  // namespace

int main(int argc, char** argv) {
  programs = fs::canonical("/proc/self/exe").parent_path();
  const double idleSeconds = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 5.0;
  signal(SIGPIPE, SIG_IGN);
  if (!fs::exists(programs / "parlosign") || !fs::exists(programs / "ROLV_Mnu.ANS")) {
    std::fprintf(stderr, "bench_door_binary: parlosign and ROLV_Mnu.ANS must lie beside the bench in %s\n",
                 programs.c_str());
    return 1;
  }
  const std::string plain = PlainText();
  const std::string art = AnsiArt();
  const std::string menu = ReadAll(programs / "ROLV_Mnu.ANS");
  std::printf("the real door, started as a BBS does, the caller on a socket; medians of %d runs\n", kRuns);

  const double raw = RawSocketCopyMs(kMiB, kRuns);
  for (const auto& [name, text] : {std::pair{"1 MiB plain text as the menu file", &plain},
                                   std::pair{"1 MiB ANSI art, colour every 2-6 chars", &art}}) {
    DoorStart start;
    start.menu = *text;
    const std::vector<Figures> runs = Runs(start);
    if (runs.empty()) {
      std::printf("%-40s  failed: the file did not arrive\n", name);
      continue;
    }
    const double ms = MedianOf(runs, &Figures::displayMs);
    std::printf("%-40s  %8.1f MB/s first to last byte, %5.1f ms of processor   (raw socket copy %.0f MB/s)\n",
                name, static_cast<double>(text->size()) / ms / 1e3, MedianOf(runs, &Figures::displayCpuMs),
                static_cast<double>(kMiB) / raw / 1e3);
  }

  for (const auto& [name, kind] : {std::pair{"RemoteAccess node", NodeKind::kRemoteAccess},
                                   std::pair{"DOOR32.SYS node", NodeKind::kDoor32}}) {
    DoorStart start;
    start.node = kind;
    start.menu = menu;
    const std::vector<Figures> runs = Runs(start);
    std::printf("%-40s  exec to first byte %.2f ms, to the whole shipped menu (%zu bytes) %.2f ms\n", name,
                MedianOf(runs, &Figures::firstByteMs), menu.size(), MedianOf(runs, &Figures::menuDoneMs));
  }
  std::printf("%-40s  exec to first byte %.2f ms\n", "printf, for comparison", PrintfFirstByteMs(kRuns));

  DoorStart idle;
  idle.menu = menu;
  idle.idleSeconds = idleSeconds;
  const Figures atMenu = Run(idle);
  std::printf("%-40s  %.4f%% of a core, %.1f wakes/s (%.0f s)\n", "idle at the menu", 100.0 * atMenu.idleCore,
              atMenu.idleWakes, idleSeconds);

  if (!Installed("strace")) {
    std::printf("system calls on the line: strace is not installed, not counted\n");
    return 0;
  }
  for (const auto& [name, line] : {std::pair{"socket", LineKind::kSocket}, std::pair{"pipe", LineKind::kPipe},
                                   std::pair{"tty", LineKind::kTty}}) {
    const Calls calls = CountCalls(line, plain);
    if (calls.writes < 0) {
      std::printf("system calls on a %-6s line: not counted\n", name);
    } else {
      const double units = calls.bytes / 8192;
      std::printf("system calls on a %-6s line for %.0f bytes: %.0f writes and %.0f mode changes, "
                  "%.2f writes and %.2f calls per 8 KiB\n", name, calls.bytes, calls.writes, calls.modes,
                  calls.writes / units, (calls.writes + calls.modes) / units);
    }
  }
  return 0;
}
