// A paste from the caller into the real parlosign binary: a node made by ranode, the caller on
// a socket, a few MiB of text sent as fast as the door takes it.  Prints, for a paste at the
// menu, in the editor, and inside a telnet subnegotiation that never ends (a door that owns
// its telnet line):
//   - the door's processor time per MiB of the paste;
//   - with strace installed, the door's system calls per KiB of the paste, all of them and the
//     reads of the line alone, less those of the same call without a paste.
// Asserts nothing.  Usage: bench_paste_input [KiB, default 1024]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/baselines.h"

namespace fs = std::filesystem;
using bench::Clock;

namespace {

constexpr std::size_t kKiB = 1024;
constexpr char kMenuEnd[] = "Your choice: ";
constexpr char kExitFrame[] = "\xC8\xCD\xCD";

fs::path programs;  // where parlosign and ranode are: beside this bench

enum class Place { kMenu, kEditor, kTelnetSubnegotiation };

const char* Name(Place place) {
  switch (place) {
    case Place::kMenu: return "at the menu";
    case Place::kEditor: return "in the editor";
    case Place::kTelnetSubnegotiation: return "inside a telnet SB";
  }
  return "";
}

// Processor time of a process so far, in nanoseconds.
double RunNs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  stat >> ns;
  return ns;
}

// The caller: reads all the time, in a thread of its own, so that the door's output never
// holds it up; the bench waits for texts and sends keys.
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd), reader_([this] { Read(); }) {}
  ~Caller() {
    stop_ = true;
    reader_.join();
  }
  bool WaitFor(const std::string& text, int seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        const std::size_t at = received_.find(text, mark_);
        if (at != std::string::npos) {
          mark_ = at + text.size();
          return true;
        }
        if (ended_) return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void Send(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = write(fd_, bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 64 * kKiB));
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  // Presses a key until the answer comes: a key that reaches the door while a display is on
  // its way is that display's.
  bool Press(const std::string& key, const std::string& answer) {
    for (int i = 0; i < 40; ++i) {
      Send(key);
      if (WaitFor(answer, 1)) return true;
    }
    return false;
  }

 private:
  void Read() {
    std::vector<char> buffer(64 * kKiB);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(fd_, buffer.data(), buffer.size());
      std::lock_guard<std::mutex> hold(mutex_);
      if (n <= 0) {
        ended_ = true;
        return;
      }
      received_.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  std::size_t mark_ = 0;
  bool ended_ = false;
  std::thread reader_;
};

// The bytes that the caller has sent and the door has not read yet.
int Unread(int fd) {
  int queued = 0;
  return ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

struct Figures {
  bool ok = false;
  double cpuMs = 0;            // the door's processor time from the paste's start to its last byte taken
  std::map<std::string, double> calls;  // system calls of the whole run, by name (strace)
};

std::map<std::string, double> StraceCounts(const fs::path& file) {
  std::map<std::string, double> calls;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // % time, seconds, usecs/call, calls, [errors,] syscall
    if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    calls[words.back()] = std::stod(words[3]);
  }
  return calls;
}

Figures Run(Place place, std::size_t pasteBytes, bool traced) {
  Figures f;
  char dirTemplate[] = "/tmp/parlosign-bench-paste.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return f;
  const fs::path node = dirTemplate;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return f;
  fcntl(sv[1], F_SETFD, FD_CLOEXEC);
  const std::string make = (programs / "ranode").string() + " make " + node.string() +
                           " --ansi --minutes-left 60 --speed 38400 --com 1 >/dev/null";
  if (std::system(make.c_str()) != 0) return f;
  fs::create_symlink(programs / "parlosign", node / "door/parlosign");
  const fs::path trace = node / "strace.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(node.c_str()) != 0) _exit(127);
    unsetenv("RA");
    const std::string line = "fd:" + std::to_string(sv[0]) + (place == Place::kTelnetSubnegotiation ? "+telnet" : "");
    setenv("FOSSIL_COM1", line.c_str(), 1);
    std::vector<std::string> args;
    if (traced) args = {"strace", "-f", "-c", "-o", trace.string()};
    args.push_back((node / "door/parlosign").string());
    args.push_back("BULL");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(sv[0]);
  {
    Caller caller(sv[1]);
    bool ready = caller.WaitFor(kMenuEnd);
    if (ready && place == Place::kEditor) {
      ready = caller.Press("W", "Which Color") && (caller.Send("14\r"), caller.WaitFor("Press Escape to stop editing."));
    }
    if (ready) {
      const double before = RunNs(pid);
      std::string paste(pasteBytes, 'x');
      for (std::size_t i = 79; i < paste.size(); i += 80) paste[i] = '\r';  // lines, as a text is pasted
      if (place == Place::kTelnetSubnegotiation) paste = "\xff\xfa\x18" + paste;  // IAC SB TERMINAL-TYPE
      caller.Send(paste);
      // Taken once the socket holds nothing unread and the door has gone quiet.
      while (Unread(sv[1]) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      f.cpuMs = (RunNs(pid) - before) / 1e6;
      if (place == Place::kTelnetSubnegotiation) caller.Send("\xff\xf0");  // IAC SE
      if (place == Place::kEditor) caller.Press("\x1b", "Save This Message?") && caller.Press("n", kMenuEnd);
      f.ok = caller.Press("Q", kExitFrame);
    }
    shutdown(sv[1], SHUT_WR);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      f.ok = false;
    }
  }
  close(sv[1]);
  if (traced) f.calls = StraceCounts(trace);
  fs::remove_all(node);
  return f;
}

double Total(const std::map<std::string, double>& calls) {
  double total = 0;
  for (const auto& [name, count] : calls) {
    if (name != "total") total += count;
  }
  return total;
}

double Reads(const std::map<std::string, double>& calls) {
  double reads = 0;
  for (const char* name : {"read", "recvfrom", "recvmsg"}) {
    const auto it = calls.find(name);
    if (it != calls.end()) reads += it->second;
  }
  return reads;
}

}  // namespace

int main(int argc, char** argv) {
  programs = fs::canonical("/proc/self/exe").parent_path();
  const std::size_t kib = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 1024;
  const double mib = static_cast<double>(kib) / 1024;
  const bool strace = std::system("strace -V >/dev/null 2>&1") == 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("A paste of %zu KiB from a caller on a socket:\n", kib);
  for (Place place : {Place::kMenu, Place::kEditor, Place::kTelnetSubnegotiation}) {
    const Figures timed = Run(place, kib * kKiB, false);
    if (!timed.ok) {
      std::printf("  %-20s  the call did not end as expected\n", Name(place));
      continue;
    }
    std::printf("  %-20s  %8.1f ms of the door's processor time per MiB", Name(place), timed.cpuMs / mib);
    if (strace) {
      const Figures none = Run(place, 0, true);
      const Figures pasted = Run(place, kib * kKiB, true);
      if (none.ok && pasted.ok) {
        const double k = static_cast<double>(kib);
        std::printf(",  %6.3f system calls per KiB (%6.3f reads of the line)",
                    (Total(pasted.calls) - Total(none.calls)) / k, (Reads(pasted.calls) - Reads(none.calls)) / k);
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
