// How long a DOOR32.SYS call takes from the start of the door to its menu: the parlosign
// beside this program runs in a temporary node that holds only DOOR32.SYS, its caller on a
// socket named in line 2, and the time runs until the menu's last prompt has arrived on the
// caller's end.  Five calls (or the number given); the door should be there within 20 ms.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kMenuEnd[] = "Your choice: ";

// A node with DOOR32.SYS and a door directory that links the program and its display files.
fs::path MakeNode(const fs::path& programDir, int handle) {
  char name[] = "/tmp/parlosign-bench.XXXXXX";
  if (mkdtemp(name) == nullptr) return {};
  const fs::path node = name;
  fs::create_directory(node / "door");
  fs::create_symlink(programDir / "parlosign", node / "door/parlosign");
  for (const auto& entry : fs::directory_iterator(programDir)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with("ROLV_Mnu.") || file.starts_with("Goodbye.")) {
      fs::create_symlink(entry.path(), node / "door" / file);
    }
  }
  std::ofstream(node / "DOOR32.SYS", std::ios::binary)
      << "2\r\n" << handle << "\r\n38400\r\nBench BBS\r\n1\r\nBench Caller\r\nbench\r\n100\r\n60\r\n1\r\n1\r\n";
  return node;
}

// One call: milliseconds from the fork to the menu's prompt, or a negative number on failure.
double OneCall(const fs::path& programDir) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  fcntl(sv[1], F_SETFD, FD_CLOEXEC);
  const fs::path node = MakeNode(programDir, sv[0]);
  if (node.empty()) return -1;
  const std::string program = (node / "door/parlosign").string();
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(node.c_str()) != 0) _exit(127);
    unsetenv("RA");
    unsetenv("FOSSIL_COM1");
    unsetenv("PARLOSIGN_CONSOLE");
    execl(program.c_str(), program.c_str(), "BULL", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[0]);
  std::string got;
  double ms = -1;
  while (got.find(kMenuEnd) == std::string::npos) {
    pollfd p{sv[1], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(sv[1], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  if (got.find(kMenuEnd) != std::string::npos) {
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  close(sv[1]);  // the caller hangs up: the door ends
  waitpid(pid, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(node, ignored);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 5;
  const fs::path programDir = fs::read_symlink("/proc/self/exe").parent_path();
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    const double ms = OneCall(programDir);
    if (ms < 0) {
      std::fprintf(stderr, "bench_door32_start: the door did not reach its menu (is %s/parlosign built?)\n",
                   programDir.c_str());
      return 1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("DOOR32.SYS call to the menu: median %.1f ms, best %.1f ms, worst %.1f ms (%d calls; aim: 20 ms)\n",
              median, times.front(), times.back(), calls);
  return 0;
}
