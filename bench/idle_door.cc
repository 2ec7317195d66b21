// How much processor a whole door process uses while it waits for a key: a node is written to
// a temporary directory, the kit starts there with a silent caller on a socket (and then as a
// local session), and the door waits for a key for a while (10 s, or the whole seconds given).
// The run time comes from /proc/self/schedstat, in nanoseconds; a wake is a voluntary context
// switch, from /proc/self/status.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "kit/session/bbs_files.h"
#include "kit/session/startup.h"
#include "kit/terminal/keyboard_input.h"
#include "platform/program.h"

namespace {

double seconds = 10.0;
bool local = false;
int callerEnd = -1;  // the silent caller's end of the socket

unsigned long long RunNanoseconds() {
  std::ifstream stat("/proc/self/schedstat");
  unsigned long long ns = 0;
  stat >> ns;
  return ns;
}

template <typename Record>
void WriteRecord(const std::string& path, const Record& record) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(record.Bytes().data()), static_cast<std::streamsize>(Record::kSize));
}

void WriteNode(const std::string& dir) {
  kit::ConfigRecord config;
  config.Set(kit::ConfigRecord::versionId, kit::ConfigRecord::kMinimumVersion);
  config.Set(kit::ConfigRecord::systemDir, dir + "/");
  config.Set(kit::ConfigRecord::logFileName, dir + "/RA.LOG");
  config.Set(kit::ConfigRecord::statusBackground, 7);
  WriteRecord(dir + "/CONFIG.RA", config);
  kit::ExitInfoRecord info;
  info.Set(kit::ExitInfoRecord::baudRate, local ? 0 : 38400);
  info.Set(kit::ExitInfoRecord::callerName, "Bench Caller");
  info.Set(kit::ExitInfoRecord::minutesLeft, 60);
  info.Set(kit::ExitInfoRecord::statusPage, 1);
  WriteRecord(dir + "/EXITINFO.BBS", info);
  std::ofstream(dir + "/DORINFO1.DEF", std::ios::binary)
      << "BENCH BBS\r\nSYSOP\r\nNAME\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nBENCH\r\nCALLER\r\n"
         "Here\r\n1\r\n100\r\n60\r\n-1\r\n";
}

unsigned long long VoluntarySwitches() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(24));
  }
  return 0;
}

using Clock = std::chrono::steady_clock;
Clock::time_point start;
unsigned long long ranBefore = 0;
unsigned long long switchesBefore = 0;

// The BBS asks the door to end once the time is up: the wait ends at its next poll.
void TimeUp(int) { kill(getpid(), SIGTERM); }

// Runs first on the way out, before the kit's shut-down.
void Report() {
  const double ran = static_cast<double>(RunNanoseconds() - ranBefore) / 1e9;
  const double wakes = static_cast<double>(VoluntarySwitches() - switchesBefore);
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  std::printf("%-8s %8.4f%% of one core, %5.1f wakes a second (%.0f in %.1f s)\n",
              local ? "local" : "socket", 100.0 * ran / elapsed.count(), wakes / elapsed.count(),
              wakes, elapsed.count());
  std::fflush(stdout);
  close(callerEnd);  // the caller hangs up: the door ends without waiting to drain
  kit::KitShutDown();
}

void Measure() {
  kit::DetectMultitasker();
  kit::KitInitialise();
  kit::KitStartUp();
  platform::RegisterExitStep(Report);
  signal(SIGALRM, TimeUp);
  alarm(static_cast<unsigned>(seconds));
  start = Clock::now();
  switchesBefore = VoluntarySwitches();
  ranBefore = RunNanoseconds();
  kit::ReadKeyWait();  // no key comes
}

// Each session runs in a process of its own, as a door does.
int RunSession(int argc, char** argv) {
  char dir[] = "/tmp/parlosign-bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  WriteNode(dir);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  callerEnd = sv[1];
  if (chdir(dir) != 0) return 1;
  const int status = platform::RunProgram(argc, argv, Measure);
  for (const char* name : {"CONFIG.RA", "EXITINFO.BBS", "DORINFO1.DEF", "RA.LOG", "USERON.BBS"}) {
    unlink((std::string(dir) + "/" + name).c_str());
  }
  rmdir(dir);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::atoi(argv[1]) > 0) seconds = std::atoi(argv[1]);
  int failed = 0;
  for (const bool isLocal : {false, true}) {
    local = isLocal;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) _exit(RunSession(argc, argv));
    int status = 0;
    waitpid(pid, &status, 0);
    failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  return failed;
}
