// A thousand callers saving at once: N nodes share one wall, each with the real parlosign
// binary and its caller on a socket.  Every caller goes to "Save This Message?", then all
// answer Y in one sweep.  Prints, for each N, the time from a caller's Y to the menu again
// (p50, p99, max), the saves per second of the sweep, and whether the wall's archive holds
// every message once, when the hand-overs, answers and batches came, and the doors' processor
// time.  Then one holder alone applies 1, 100 and 1000 messages handed over (the batch's own
// cost), and one caller alone saves again and again, to compare a single save with another
// door binary (--old).  Asserts nothing.
//
// Usage: bench_wall_scale [--door PATH] [--old PATH] [--single N] [--senders K] [--wall] [N ...]
//   N: the numbers of nodes, default 1 16 100 1000; --door: the door to measure (default
//   beside this bench); --old: a door to measure the single save against (another build);
//   --single: how many saves the single caller makes (default 30, 0 for none); --senders: how
//   many threads send the Y's at once and read the menus (default 1); --wall: the wall holds
//   four messages before the doors start (default: the sweep's saves are the wall's first).
// The nodes live in a temporary directory that is removed at the end.  To look at the sweep
// alone (with perf, say), BENCH_BEFORE_SWEEP and BENCH_AFTER_SWEEP name shell commands run
// just before the Y's and just after the last menu.
#include <fcntl.h>
#include <sys/epoll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/wall_commit.h"
#include "kit/session/bbs_files.h"
#include "platform/spool.h"
#include "bench/baselines.h"

namespace fs = std::filesystem;
using bench::Clock;

namespace {

constexpr char kMenuEnd[] = "Your choice: ";
constexpr char kColourQuestion[] = "Which Color do you want to use for your message? ";
constexpr char kEditorReady[] = "Press Escape to stop editing.";
constexpr char kSaveQuestion[] = "Save This Message? (Y/n)";

fs::path programs;  // ranode and parlosign: beside this bench
int senders = 1;     // threads that send the sweep's Y's and read the menus
bool existingWall = false;  // the sweep's saves go to a wall that holds messages already

using bench::Ms;

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool MakeNode(const fs::path& dir, int number, bool displayFiles) {
  const std::string make = (programs / "ranode").string() + " make " + dir.string() +
                           " --speed 38400 --com 1 --ansi --minutes-left 60 --name 'Caller " +
                           std::to_string(number) + "' --node " + std::to_string(number % 250 + 1) +
                           (displayFiles ? "" : " --no-display-files") + " >/dev/null";
  return std::system(make.c_str()) == 0;
}

// One caller in front of one door: what it waits for next, and what it sends then.
struct Caller {
  pid_t pid = -1;
  int line = -1;
  std::string received;
  std::size_t mark = 0;
  int step = 0;  // 0 menu, 1 colour, 2 editor, 3 save question, 4 menu after Y, 5 done
  Clock::time_point sentAt;  // the last key, pressed again when no answer comes
  Clock::time_point yes, menu;
};

const char* Awaited(int step) {
  switch (step) {
    case 0: return kMenuEnd;
    case 1: return kColourQuestion;
    case 2: return kEditorReady;
    case 3: return kSaveQuestion;
    default: return kMenuEnd;
  }
}

void Send(Caller& c, const std::string& bytes) {
  [[maybe_unused]] ssize_t n = write(c.line, bytes.data(), bytes.size());
  c.sentAt = Clock::now();
}

pid_t StartDoor(const fs::path& nodeDir, const fs::path& door, const std::string& bulletin, int line) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(nodeDir.c_str()) != 0) _exit(127);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (line == 3) {
    fcntl(3, F_SETFD, 0);
  } else {
    dup2(line, 3);
  }
  closefrom(4);
  setenv("FOSSIL_COM1", "fd:3", 1);
  unsetenv("RA");
  execl(door.c_str(), door.c_str(), bulletin.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// The wall's files as the saves go: each hand-over into the spool, each message answered and
// removed, each batch journal.  Times from the sweep's start.
struct Watch {
  int fd = -1;
  std::vector<int> spool;  // the spool's directories
  int door = -1;
  std::vector<double> handedOver, answered, batches;
  Clock::time_point start;

  void Open(const fs::path& doorDir) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    fs::create_directory(doorDir / "Q-Rolv.dat.spool");
    spool.push_back(inotify_add_watch(fd, (doorDir / "Q-Rolv.dat.spool").c_str(), IN_MOVED_TO | IN_CREATE | IN_DELETE));
    for (const char shard : std::string("0123456789abcdef")) {
      const fs::path dir = doorDir / "Q-Rolv.dat.spool" / std::string(1, shard);
      fs::create_directory(dir);
      spool.push_back(inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CREATE | IN_DELETE));
    }
    door = inotify_add_watch(fd, doorDir.c_str(), IN_MOVED_TO);
  }
  void Read() {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      const double at = Ms(Clock::now() - start);
      for (ssize_t i = 0; i < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
        const std::string name = e->len > 0 ? e->name : "";
        const bool inSpool = std::find(spool.begin(), spool.end(), e->wd) != spool.end();
        if (inSpool && name.ends_with(".msg")) (e->mask & IN_DELETE ? answered : handedOver).push_back(at);
        if (e->wd == door && name == "Q-Rolv.dat.batch") batches.push_back(at);
        i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
};

// Moves a caller on as far as what its door sent allows.
void Advance(Caller& c, int untilStep, const std::string& message, Clock::time_point now) {
  while (c.step < untilStep) {
    const std::size_t found = c.received.find(Awaited(c.step), c.mark);
    if (found == std::string::npos) return;
    c.mark = found + std::string(Awaited(c.step)).size();
    switch (c.step) {
      case 0: Send(c, "W"); break;
      case 1: Send(c, "14\r"); break;
      case 2: Send(c, message + "\x1b"); break;
      case 4: c.menu = now; break;
      default: break;
    }
    ++c.step;
  }
}

// Reads what every caller's door sent; moves each caller on when its text has come.  Returns
// false when a door ended or nothing came for 60 seconds.  One epoll set, so that a wake costs
// this bench the callers that sent something, not all of them: the bench's own time is part
// of every latency it measures.
bool Pump(std::span<Caller> callers, int untilStep, const std::string& message, Watch* watch = nullptr) {
  const int set = epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return false;
  std::size_t behind = 0;
  for (std::size_t i = 0; i < callers.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    epoll_ctl(set, EPOLL_CTL_ADD, callers[i].line, &e);
    Advance(callers[i], untilStep, message, Clock::now());
    if (callers[i].step < untilStep) ++behind;
  }
  if (watch != nullptr) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = callers.size();
    epoll_ctl(set, EPOLL_CTL_ADD, watch->fd, &e);
  }
  Clock::time_point lastNews = Clock::now(), lastResend = lastNews;
  bool ok = true;
  std::vector<epoll_event> events(1024);
  while (behind > 0 && ok) {
    const int ready = epoll_wait(set, events.data(), static_cast<int>(events.size()), 200);
    const Clock::time_point now = Clock::now();
    if (ready > 0) lastNews = now;
    if (now - lastNews > std::chrono::seconds(60)) ok = false;
    for (int k = 0; k < ready && ok; ++k) {
      const std::size_t i = events[static_cast<std::size_t>(k)].data.u64;
      if (i == callers.size()) {
        watch->Read();
        continue;
      }
      Caller& c = callers[i];
      char buffer[65536];
      const ssize_t n = read(c.line, buffer, sizeof buffer);
      if (n <= 0) {
        std::fprintf(stderr, "a door ended early: %s\n", c.received.substr(c.received.size() > 300 ? c.received.size() - 300 : 0).c_str());
        ok = false;
        break;
      }
      c.received.append(buffer, static_cast<std::size_t>(n));
      const bool wasBehind = c.step < untilStep;
      Advance(c, untilStep, message, now);
      if (wasBehind && c.step >= untilStep) --behind;
    }
    if (now - lastResend > std::chrono::milliseconds(200)) {
      lastResend = now;
      for (Caller& c : callers) {
        // A key that came while the menu was still on its way chose nothing.
        if ((c.step == 1 || c.step == 0) && c.sentAt != Clock::time_point{} && now - c.sentAt > std::chrono::seconds(2)) {
          Send(c, c.step == 0 ? "" : "W");
        }
      }
    }
  }
  if (watch != nullptr) watch->Read();
  close(set);
  return ok;
}

// This bench's processor time so far, all its threads, in milliseconds.
double ProcessCpuMs() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return 1000.0 * static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000.0;
}

// Processor time of a process so far, in milliseconds.
double CpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  stat >> ns;
  return ns / 1e6;
}

struct Round {
  bool ok = false;
  double doorCpuMs = 0;  // all doors' processor time from the sweep to the last menu
  double benchCpuMs = 0;
  double sweepSendMs = 0;  // the Y's sent to every caller
  std::vector<double> latencies;  // Y to the menu, ms
  double sweepMs = 0;             // the first Y to the last menu
  std::size_t archived = 0, distinct = 0;
  Watch files;
};

Round SaveAtOnce(const fs::path& door, int count) {
  Round r;
  char dirTemplate[] = "/tmp/parlosign-bench-scale.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return r;
  const fs::path root = dirTemplate;
  std::vector<Caller> callers(static_cast<std::size_t>(count));
  const fs::path wallDoor = root / "n1/door";
  bool made = true;
  for (int n = 1; n <= count && made; ++n) made = MakeNode(root / ("n" + std::to_string(n)), n, n == 1);
  if (made && existingWall) {
    // A wall that callers have used a while: four screens on it, and the bulletins that the
    // first door to start writes from it.
    std::string make = (programs / "ranode").string() + " board make " + (wallDoor / "Q-Rolv.dat").string();
    for (int screen = 1; screen <= 4; ++screen) {
      make += " --screen " + std::to_string(screen) + " --author 'Earlier " + std::to_string(screen) +
              "' --colour 14 --line 'left before the sweep'";
    }
    made = std::system((make + " >/dev/null").c_str()) == 0;
  }
  if (made) {
    fs::remove(wallDoor / "parlosign");
    fs::create_symlink(door, wallDoor / "parlosign");
    const std::string bulletin = (root / "n1/WALL").string();
    for (int n = 1; n <= count; ++n) {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) break;
      Caller& c = callers[static_cast<std::size_t>(n - 1)];
      c.pid = StartDoor(root / ("n" + std::to_string(n)), wallDoor / "parlosign", bulletin, sv[0]);
      close(sv[0]);
      c.line = sv[1];
    }
    r.files.Open(wallDoor);
    if (Pump(callers, 4, "bench message", &r.files)) {
      double cpuBefore = 0;
      for (const Caller& c : callers) cpuBefore += CpuMs(c.pid);
      const double benchBefore = ProcessCpuMs();
      if (const char* hook = std::getenv("BENCH_BEFORE_SWEEP")) { [[maybe_unused]] int rc = std::system(hook); }
      const Clock::time_point start = Clock::now();
      r.files.start = start;
      r.files.handedOver.clear();
      r.files.answered.clear();
      r.files.batches.clear();
      // The Y's go out from `senders` threads at once, each then reading its own callers: one
      // thread sends the thousandth Y some milliseconds after the first, while the doors it
      // has woken take the processor from it, and it reads every menu it measures in turn.
      const std::size_t parts = std::min<std::size_t>(callers.size(), std::max(1, senders));
      std::atomic<bool> go{false};
      std::vector<char> pumped(parts, 0);
      std::vector<Clock::time_point> sent(parts);
      std::vector<std::thread> threads;
      for (std::size_t k = 0; k < parts; ++k) {
        threads.emplace_back([&, k] {
          const std::size_t from = k * callers.size() / parts, to = (k + 1) * callers.size() / parts;
          const std::span<Caller> mine(callers.data() + from, to - from);
          while (!go.load()) std::this_thread::yield();
          for (Caller& c : mine) {
            c.yes = Clock::now();
            Send(c, "Y");
          }
          sent[k] = Clock::now();
          pumped[k] = Pump(mine, 5, "", k == 0 ? &r.files : nullptr);
        });
      }
      go = true;
      for (std::thread& t : threads) t.join();
      r.sweepSendMs = Ms(*std::max_element(sent.begin(), sent.end()) - start);
      if (std::all_of(pumped.begin(), pumped.end(), [](char ok) { return ok != 0; })) {
        if (const char* hook = std::getenv("BENCH_AFTER_SWEEP")) { [[maybe_unused]] int rc = std::system(hook); }
        Clock::time_point last = start;
        for (const Caller& c : callers) {
          r.latencies.push_back(Ms(c.menu - c.yes));
          last = std::max(last, c.menu);
        }
        r.sweepMs = Ms(last - start);
        r.ok = true;
        r.benchCpuMs = ProcessCpuMs() - benchBefore;
        for (const Caller& c : callers) r.doorCpuMs += CpuMs(c.pid);
        r.doorCpuMs -= cpuBefore;
      }
    }
    for (Caller& c : callers) {
      if (c.pid > 0) kill(c.pid, SIGTERM);
    }
    for (Caller& c : callers) {
      if (c.line >= 0) close(c.line);
      if (c.pid > 0) waitpid(c.pid, nullptr, 0);
    }
    std::set<std::string> texts;
    const std::string archive = ReadAll(wallDoor / "Q-Rolv.log");
    for (std::size_t at = archive.find("From: "); at != std::string::npos; at = archive.find("From: ", at + 1)) {
      ++r.archived;
      texts.insert(archive.substr(at, archive.find('\n', at) - at));
    }
    r.distinct = texts.size();
  }
  fs::remove_all(root);
  return r;
}

// One caller, saves one after another: the median and p99 of Y to the menu.
std::vector<double> SaveAlone(const fs::path& door, int saves, std::vector<double>& cpuMs) {
  std::vector<double> out;
  char dirTemplate[] = "/tmp/parlosign-bench-single.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return out;
  const fs::path root = dirTemplate;
  if (MakeNode(root / "n1", 1, true)) {
    fs::remove(root / "n1/door/parlosign");
    fs::create_symlink(door, root / "n1/door/parlosign");
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
      std::vector<Caller> one(1);
      one[0].pid = StartDoor(root / "n1", root / "n1/door/parlosign", (root / "n1/WALL").string(), sv[0]);
      close(sv[0]);
      one[0].line = sv[1];
      for (int k = 0; k < saves; ++k) {
        Caller& c = one[0];
        c.step = 0;
        if (!Pump(one, 4, "alone " + std::to_string(k))) break;
        const double cpu = CpuMs(c.pid);
        c.yes = Clock::now();
        Send(c, "Y");
        if (!Pump(one, 5, "")) break;
        out.push_back(Ms(c.menu - c.yes));
        cpuMs.push_back(CpuMs(c.pid) - cpu);
        c.mark -= std::string(kMenuEnd).size();  // the menu is the next round's start
      }
      kill(one[0].pid, SIGTERM);
      close(one[0].line);
      waitpid(one[0].pid, nullptr, 0);
    }
  }
  fs::remove_all(root);
  return out;
}

// One holder alone applies count messages already handed over (in this process, nobody else
// on the machine's cores from this bench): the batch's own cost.
double BatchAlone(int count) {
  char dirTemplate[] = "/tmp/parlosign-bench-batch.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return -1;
  const fs::path dir = dirTemplate;
  kit::session.ProgramDir = dir.string() + "/";
  const door::WallFiles files = door::WallFilesOf((dir / "Q-Rolv.dat").string());
  double ms = -1;
  {
    platform::Spool spool;
    std::vector<platform::SpoolPiece> pieces(static_cast<std::size_t>(count));
    bool put = spool.Open(files.spool) == 0;
    for (int n = 0; n < count && put; ++n) {
      door::SaveRequest r;
      r.message.author = "Caller " + std::to_string(n);
      r.message.header = "Caller " + std::to_string(n) + " of Benchville said:";
      r.message.colour = 14;
      r.message.lines[0] = "a message of the batch, number " + std::to_string(n);
      r.boardLoaded = true;
      r.node = n % 250 + 1;
      r.time = "2027-01-02 08:00:00";
      r.bulletins = {door::PlainBulletin((dir / "WALL.ANS").string(), true, false), door::PlainBulletin((dir / "WALL.ASC").string(), false, false)};
      char name[48];
      std::snprintf(name, sizeof name, "%020d-%010d.msg", n, n);
      put = spool.Put(name, door::EncodeRequest(r), pieces[static_cast<std::size_t>(n)]) == 0;
    }
    if (put) {
      const Clock::time_point start = Clock::now();
      door::SettleWall(files, true);
      ms = Ms(Clock::now() - start);
    }
  }
  fs::remove_all(dir);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  programs = fs::canonical("/proc/self/exe").parent_path();
  fs::path door = programs / "parlosign";
  fs::path old;
  int single = 30;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--door" && i + 1 < argc) {
      door = fs::absolute(argv[++i]);
    } else if (a == "--old" && i + 1 < argc) {
      old = fs::absolute(argv[++i]);
    } else if (a == "--wall") {
      existingWall = true;
    } else if (a == "--senders" && i + 1 < argc) {
      senders = std::atoi(argv[++i]);
    } else if (a == "--single" && i + 1 < argc) {
      single = std::atoi(argv[++i]);
    } else {
      counts.push_back(std::atoi(a.c_str()));
    }
  }
  if (counts.empty()) counts = {1, 16, 100, 1000};
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  std::printf("door: %s\n", door.c_str());
  for (const int n : counts) {
    const Round r = SaveAtOnce(door, n);
    if (!r.ok) {
      std::printf("N=%-5d failed: a door did not come back to its menu\n", n);
      continue;
    }
    std::printf("N=%-5d Y->menu p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  %8.1f saves/s  archive %zu entries, %zu distinct\n",
                n, Percentile(r.latencies, 0.5), Percentile(r.latencies, 0.99), Percentile(r.latencies, 1.0),
                r.sweepMs > 0 ? 1000.0 * n / r.sweepMs : 0.0, r.archived, r.distinct);
    std::printf("        processor time: doors %.2f ms a save, this bench %.1f ms in all; the Y's took %.2f ms to send\n",
                r.doorCpuMs / n, r.benchCpuMs, r.sweepSendMs);
    const Watch& w = r.files;
    if (!w.handedOver.empty() && !w.answered.empty()) {
      std::printf("        hand-overs from %.2f to %.2f ms, answers from %.2f to %.2f ms, %zu batches (journals at",
                  w.handedOver.front(), w.handedOver.back(), w.answered.front(), w.answered.back(), w.batches.size());
      for (std::size_t b = 0; b < w.batches.size() && b < 12; ++b) std::printf(" %.1f", w.batches[b]);
      std::printf("%s ms)\n", w.batches.size() > 12 ? " ..." : "");
    }
  }
  for (const int n : {1, 100, 1000}) {
    const double ms = BatchAlone(n);
    std::printf("one holder alone applies %4d messages handed over: %7.2f ms, %6.1f us a message\n", n, ms, 1000 * ms / n);
  }
  if (single > 0) {
    for (const fs::path& d : {door, old}) {
      if (d.empty()) continue;
      std::vector<double> cpu;
      const std::vector<double> alone = SaveAlone(d, single, cpu);
      std::printf("single caller, %zu saves: Y->menu p50 %6.2f ms  p99 %6.2f ms, the door's processor time p50 %5.2f ms  (%s)\n",
                  alone.size(), Percentile(alone, 0.5), Percentile(alone, 0.99), Percentile(cpu, 0.5), d.c_str());
    }
  }
  return 0;
}
