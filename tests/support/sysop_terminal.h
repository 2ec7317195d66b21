// Test support for the sysop's hot keys at a real terminal: a small door on the kit, or the
// door program itself, runs on a pty as the sysop's terminal, with the caller local or on a
// socket; the test types the sysop's keys and reads what the terminal and the caller got.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/node.h"
#include "support/terminal.h"

namespace testsupport {

inline void Nap(int ms = 25) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The door on a pty; the test plays the sysop's terminal and, when there is one, the caller.
class SysopTerminal {
 public:
  SysopTerminal() = default;
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;
  ~SysopTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    StopReader();
    if (master_ >= 0) close(master_);
    if (caller_ >= 0) close(caller_);
  }

  void Start(const std::vector<std::string>& nodeOptions, bool withCaller, Settings env = {}) {
    testsupport::MakeNode(node_, nodeOptions);
    Launch(withCaller, std::move(env));
  }

  // Starts the probe as session leader of a pty; with a caller, the caller is on a socket.
  // The probe, or with realDoor the door program itself with the bulletin BULL.
  void Launch(bool withCaller, Settings env = {}, bool realDoor = false) {
    std::string slave;
    master_ = testsupport::OpenPty(slave);
    ASSERT_GE(master_, 0);
    int line = -1;
    if (withCaller) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      fcntl(sv[1], F_SETFD, FD_CLOEXEC);
      line = sv[0];
      caller_ = sv[1];
      env.emplace_back("FOSSIL_COM1", "fd:" + std::to_string(line));
    }
    env.emplace_back("TERM", "xterm");
    env.emplace_back("PROBE_OUT", node_ / "probe.out");
    env.emplace_back("PARLOSIGN_SCREEN_DUMP", node_ / "screen.txt");
    if (realDoor) {
      pid_ = testsupport::StartOnPty(slave, node_.path(), env, {node_.doorProgram(), "BULL"});
    } else {
      pid_ = testsupport::StartOnPty(slave, node_.path(), env, {KIT_PROBE_BINARY});
    }
    if (line >= 0) close(line);
    reader_ = std::thread([this] { ReadTerminal(); });
    if (!realDoor) {
      ASSERT_TRUE(Noted("started"));
    }
    // Keys are typed once curses has the terminal in its own modes.
    for (int i = 0; i < 400 && Terminal().empty(); ++i) Nap();
  }

  // One key, or one key's sequence, as a single write; a lone Esc gets time to stand alone.
  void Type(std::string_view key) {
    ASSERT_EQ(write(master_, key.data(), key.size()), static_cast<ssize_t>(key.size()));
    Nap(key == "\x1b" ? 150 : 40);
  }

  bool Noted(const std::string& text, int tries = 400) {
    return WaitFor([&] { return ReadFile(node_ / "probe.out").find(text) != std::string::npos; }, tries);
  }

  // Types the key again until the door has noted it: a key typed while a display ends may be
  // taken as a key that stops nothing, and dropped.
  bool TypeUntilNoted(std::string_view key, const std::string& note) {
    for (int i = 0; i < 40; ++i) {
      Type(key);
      if (Noted(note, 20)) return true;
    }
    return false;
  }

  std::string Terminal() {
    std::lock_guard<std::mutex> hold(mutex_);
    return terminal_;
  }

  bool TerminalShows(const std::string& text, std::size_t from = 0) {
    return WaitFor([&] { return Terminal().find(text, from) != std::string::npos; });
  }

  // What the caller has received so far; the caller reads all the time, as a terminal does.
  std::string CallerReceived() {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
  }

  bool CallerGot(const std::string& text, int tries = 400) {
    return WaitFor([&] { return CallerReceived().find(text) != std::string::npos; }, tries);
  }

  // Whether the door has closed the caller's line.
  bool CallerLineClosed() {
    for (int i = 0; i < 400 && !callerClosed_; ++i) Nap();
    return callerClosed_;
  }

  // The exit code once the door has ended by itself (killed after twenty seconds: -1).
  int AwaitExit() {
    int status = 0;
    for (int i = 0; i < 800 && waitpid(pid_, &status, WNOHANG) == 0; ++i) Nap();
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      status = -1;
    }
    pid_ = -1;
    StopReader();
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int Quit() {
    Type("q");
    const int code = AwaitExit();
    if (code != 0) ADD_FAILURE() << "probe notes:\n" << ReadFile(node_ / "probe.out");
    return code;
  }

  std::string ExitInfo() { return ReadFile(node_ / "EXITINFO.BBS"); }

  Node node_{testsupport::ShortPaths{}};  // the sysop keys name their programs in 60-character commands
  int caller_ = -1;

 private:
  void ReadTerminal() {
    char buf[4096];
    while (!stop_) {
      pollfd p[2] = {{master_, POLLIN, 0}, {callerClosed_ ? -1 : caller_, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if (p[0].revents != 0) {
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> hold(mutex_);
        terminal_.append(buf, static_cast<std::size_t>(n));
      }
      if (p[1].revents != 0) {
        const ssize_t n = read(caller_, buf, sizeof buf);
        if (n <= 0) {
          callerClosed_ = true;
          continue;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        received_.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  void StopReader() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string terminal_;
  std::string received_;
  std::atomic<bool> callerClosed_{false};
};

}  // namespace testsupport
