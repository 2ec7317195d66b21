/*
 * Starts programs on pseudo-terminals for tests and reads back what they draw. StartOnPty builds
 * an ExecPlan before forking. The child then takes the slave as its terminal and forks again, so a
 * small leader process stands between the test and the program. That leader relays signals
 * downwards and the program's ending upwards, which lets the test treat the returned process id as
 * the program's own. Output is read from the master that OpenPty returned.
 */
#include "support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <string_view>

namespace testsupport {

int OpenPty(std::string& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  fcntl(master, F_SETFD, FD_CLOEXEC);  // the terminal's end stays with the test
  slave = ptsname(master);
  return master;
}

ExecPlan::ExecPlan(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
                   const std::vector<std::string>& set) {
  auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  // Names are compared up to the "=", so TERM=ansi in set drops an inherited TERM=vt100 and the
  // name occurs once.
  auto dropped = [&](std::string_view entry) {
    for (const std::string& u : unset) {
      if (name(entry) == u) return true;
    }
    for (const std::string& s : set) {
      if (name(entry) == name(s)) return true;
    }
    return false;
  };
  strings = argv;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!dropped(*e)) strings.emplace_back(*e);
  }
  strings.insert(strings.end(), set.begin(), set.end());
  // Pointers are taken only once strings is complete, because growing it could move the
  // characters. With two arguments, entries 0 and 1 go to args and the rest to envp.
  for (std::size_t i = 0; i < strings.size(); ++i) {
    (i < argv.size() ? args : envp).push_back(strings[i].data());
  }
  args.push_back(nullptr);
  envp.push_back(nullptr);
}

void ExecPlan::Exec() const {
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

namespace {

volatile pid_t ledProgram = 0;

void PassOn(int sig) {
  if (ledProgram > 0) kill(ledProgram, sig);
}

}  // namespace

// Between fork and exec: only async-signal-safe calls.
void ExecPlan::ExecBehindALeader() const {
  const pid_t program = fork();
  if (program < 0) _exit(127);
  if (program == 0) Exec();
  // Set before the handlers are installed, so PassOn has a process to signal from its first call.
  ledProgram = program;
  struct sigaction passOn {};
  passOn.sa_handler = PassOn;
  sigemptyset(&passOn.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2}) sigaction(sig, &passOn, nullptr);
  int status = 0;
  // A relayed signal interrupts the wait with EINTR, and the leader must then go on waiting.
  while (waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) _exit(127);
  }
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int ended = WTERMSIG(status);
  // The default action is restored and the signal unblocked so that the leader dies of it too. If
  // it survives, SIGTERM (15) gives exit code 143.
  signal(ended, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, ended);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  kill(getpid(), ended);
  _exit(128 + ended);
}

pid_t StartOnPty(const std::string& slave, const std::string& dir, const Settings& env,
                 const std::vector<std::string>& argv) {
  std::vector<std::string> set;
  for (const auto& [name, value] : env) set.push_back(name + "=" + value);
  const ExecPlan plan(argv, {}, set);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // Opened after setsid and without O_NOCTTY, so the slave becomes the new session's controlling
    // terminal.
    const int fd = open(slave.c_str(), O_RDWR);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    plan.ExecBehindALeader();
  }
  return pid;
}

bool ReadUntil(int fd, std::string& got, const std::string& text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Text already in got counts without a read. The 100 ms poll lets the deadline be checked while
  // fd is silent.
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.find(text) != std::string::npos;
}

}  // namespace testsupport

namespace testsupport {

std::string TextDrawn(const std::string& output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c != '\x1b') {
      if (c == '\x0e' || c == '\x0f') continue;  // shifts between character sets
      text += c;
      continue;
    }
    // An escape at the very end is dropped. "ab", ESC "[5;10H", "cd" gives "abcd".
    if (++i >= output.size()) break;
    if (output[i] == '[') {  // CSI: parameters up to the final byte
      while (++i < output.size() && !(output[i] >= '@' && output[i] <= '~')) {
      }
    } else if (output[i] == ']') {  // OSC: up to BEL or ST
      while (++i < output.size() && output[i] != '\x07' && !(output[i] == '\\' && output[i - 1] == '\x1b')) {
      }
    } else if (output[i] == '(' || output[i] == ')' || output[i] == '*' || output[i] == '+') {
      ++i;  // the designated character set
    }
    // any other: a two-byte sequence (ESC = , ESC > , ESC 7 ...)
  }
  return text;
}

}  // namespace testsupport
