// Child programs: fork and execv, a process group of the child's own, the terminal's
// foreground handed over and taken back, and a wait that watches the caller's line.
//
// Whether exec succeeded comes back through a close-on-exec pipe: it closes unread when the
// program runs, and carries the errno when it could not.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/clock.h"
#include "platform/program.h"
#include "platform/terminal_view.h"

namespace platform {
namespace {

constexpr int kTerminalFd = 0;
constexpr int kWaitSliceMs = 100;  // signals and a stopped child are looked at this often

bool HoldsForeground(int fd) { return isatty(fd) == 1 && tcgetpgrp(fd) == getpgrp(); }

// tcsetpgrp from a background process group raises SIGTTOU; it is blocked for the call.
void SetForeground(int fd, pid_t group) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
  tcsetpgrp(fd, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const char* file, char* const* argv, bool foreground, pid_t parent,
                             int report) {
  setpgid(0, 0);
  if (foreground) SetForeground(kTerminalFd, getpid());
  // A door that is killed outright must not leave the program holding the line.
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  if (getppid() != parent) _exit(127);
  // The door ignores the break keys and SIGPIPE; the program gets the usual behaviour.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(file, argv);
  const int error = errno;
  [[maybe_unused]] ssize_t n = write(report, &error, sizeof error);
  _exit(127);
}

// True once exec has run; false when the child reported a failure.
bool ExecSucceeded(int report) {
  int error = 0;
  ssize_t got;
  do {
    got = read(report, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got <= 0;
}

bool LineGone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// Whether the child has exited, leaving it unreaped so that its process id (and with it the
// group's) cannot be taken by another process yet.
bool Exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Waits up to `ms` for the child to exit, or for the line to show a hang-up when it is given.
void WaitSlice(int pidFd, int line, int ms) {
  pollfd fds[2] = {{pidFd, POLLIN, 0}, {line, POLLRDHUP, 0}};
  poll(fds, 2, ms);
}

bool ExitsWithin(pid_t pid, int pidFd, int ms) {
  const std::int64_t deadline = MonotonicNs() + std::int64_t{ms} * 1'000'000;
  while (!Exited(pid)) {
    const std::int64_t left = (deadline - MonotonicNs()) / 1'000'000;
    if (left <= 0) return false;
    WaitSlice(pidFd, -1, static_cast<int>(std::min<long>(left, kWaitSliceMs)));
  }
  return true;
}

// Hang-up first, as a line that drops would give; then a request to end; then kill.  What is
// left of the group after its leader has gone is killed too.
void EndGroup(pid_t pid, int pidFd) {
  kill(-pid, SIGHUP);
  kill(-pid, SIGCONT);
  if (!ExitsWithin(pid, pidFd, kChildGraceMs / 2)) {
    kill(-pid, SIGTERM);
    if (!ExitsWithin(pid, pidFd, kChildGraceMs / 2)) kill(-pid, SIGKILL);
  }
  while (!Exited(pid)) WaitSlice(pidFd, -1, kWaitSliceMs);
  kill(-pid, SIGKILL);
}

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A child stopped by a job-control signal would wait for ever with the door: it is let go on.
void ContinueIfStopped(pid_t pid, bool foreground) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 && info.si_pid == pid) {
    if (foreground) SetForeground(kTerminalFd, pid);
    kill(-pid, SIGCONT);
  }
}

bool AskedToEnd() { return TerminationRequested() || HangupSignalled(); }

ChildEnd Wait(pid_t pid, int line, bool foreground) {
  const int pidFd = OpenPidFd(pid);
  ChildEnd end = ChildEnd::kExited;
  while (!Exited(pid)) {
    if (LineGone(line) || AskedToEnd()) {
      EndGroup(pid, pidFd);
      end = ChildEnd::kEnded;
      break;
    }
    ContinueIfStopped(pid, foreground);
    WaitSlice(pidFd, line, kWaitSliceMs);
  }
  if (pidFd >= 0) close(pidFd);
  Reap(pid);
  return end;
}

}  // namespace

ChildEnd RunChildProgram(const ChildProgram& program) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.file.c_str()));
  for (const std::string& arg : program.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return ChildEnd::kNotStarted;
  const bool lent = LendTerminal();
  const bool foreground = HoldsForeground(kTerminalFd);
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) StartChild(argv[0], argv.data(), foreground, parent, report[1]);
  close(report[1]);
  ChildEnd end = ChildEnd::kNotStarted;
  if (pid > 0) {
    setpgid(pid, pid);  // also here, so that the group exists whichever side runs first
    if (foreground) SetForeground(kTerminalFd, pid);
    const bool started = ExecSucceeded(report[0]);
    end = Wait(pid, program.watchedLine, foreground);
    if (!started) end = ChildEnd::kNotStarted;
    if (foreground) SetForeground(kTerminalFd, getpgrp());
  }
  close(report[0]);
  if (lent) TakeTerminalBack();
  return end;
}

}  // namespace platform
