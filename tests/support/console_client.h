// Test support for the sysop's console: parlosign-console attached to a node's console
// socket from a terminal (a pty) of its own, typed at and read like a sysop's terminal, and
// a fixture with a headless door on a node whose caller is on a socket.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/node.h"
#include "support/terminal.h"

namespace testsupport {

// parlosign-console in a terminal of its own; what it draws is read away and kept.
class ConsoleClient {
 public:
  ConsoleClient(const std::string& socketPath, const std::string& dump) {
    std::string slave;
    master_ = testsupport::OpenPty(slave);
    if (master_ < 0) return;
    pid_ = testsupport::StartOnPty(slave, "", {{"TERM", "xterm"}, {"PARLOSIGN_SCREEN_DUMP", dump}},
                                   {CONSOLE_BINARY, socketPath});
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 100) < 0) break;
        if (p.revents == 0) {
          if (done_) break;
          continue;
        }
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~ConsoleClient() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    Stop();
  }
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  bool Shows(const std::string& text) {
    return WaitFor([&] { return TextDrawn(Output()).find(text) != std::string::npos; });
  }
  bool Attached() { return Shows("detaches"); }  // the first screen's own line
  void Type(const std::string& keys) {
    for (std::size_t i = 0; i < keys.size();) {  // Esc sequences go whole, as a terminal sends them
      std::size_t n = keys[i] == '\x1b' ? std::min<std::size_t>(keys.size() - i, 2) : 1;
      if (keys[i] == '\x1b' && i + 1 < keys.size() && (keys[i + 1] == 'O' || keys[i + 1] == '[')) n = 3;
      ASSERT_EQ(write(master_, keys.data() + i, n), static_cast<ssize_t>(n));
      i += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  }
  // The exit code, once the client has ended (killed after ten seconds).
  int Exit() {
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    exited_ = true;
    Stop();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exited_ = true;
  }

 private:
  void Stop() {
    done_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::atomic<bool> done_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

class ConsoleOnANode : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeNode(node_, {"--speed", "38400", "--com", "1", "--ansi"});
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, caller_), 0);
    fcntl(caller_[1], F_SETFD, FD_CLOEXEC);  // the caller's end stays with the test
    // The caller reads what the door sends, so that its output drains.
    callerReader_ = std::thread([this] {
      char buf[4096];
      while (!callerDone_) {
        pollfd p{caller_[1], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(caller_[1], buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(callerMutex_);
        callerReceived_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  void TearDown() override {
    callerDone_ = true;
    callerReader_.join();
    close(caller_[1]);
    if (door_.valid()) door_.wait();
    close(caller_[0]);
  }
  // The door on the kit, headless, its caller on the socket and its console socket named.
  void StartDoor(const std::vector<std::string>& env = {}) {
    RunOptions o;
    o.dir = node_.path();
    o.env = {"FOSSIL_COM1=fd:" + std::to_string(caller_[0]), "PROBE_OUT=" + Notes(),
             "PARLOSIGN_CONSOLE=" + Socket()};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.childPid = &doorPid_;
    door_ = std::async(std::launch::async, [o] { return testsupport::Run({KIT_PROBE_BINARY}, o); });
    ASSERT_TRUE(WaitFor([&] { return ReadFile(Notes()).find("started") != std::string::npos; }));
  }
  // The message door itself, headless likewise.
  void StartTheDoor() {
    RunOptions o;
    o.dir = node_.path();
    o.env = {"FOSSIL_COM1=fd:" + std::to_string(caller_[0]), "PARLOSIGN_CONSOLE=" + Socket()};
    o.childPid = &doorPid_;
    const std::vector<std::string> argv{node_.doorProgram(), node_ / "WALL"};
    door_ = std::async(std::launch::async, [argv, o] { return testsupport::Run(argv, o); });
  }
  void CallerTypes(const std::string& keys) {
    ASSERT_EQ(write(caller_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  bool Noted(const std::string& text) {
    return WaitFor([&] { return ReadFile(Notes()).find(text) != std::string::npos; });
  }
  std::unique_ptr<ConsoleClient> Console(const std::string& dumpName) {
    return std::make_unique<ConsoleClient>(Socket(), node_ / dumpName);
  }
  int DoorExit() {
    const auto result = door_.get();
    return result.exitCode;
  }
  std::string Notes() const { return node_ / "probe.out"; }
  std::string Socket() const { return node_ / "console.sock"; }

  Node node_{testsupport::ShortPaths{}};  // the console socket lies in the node
  int caller_[2] = {-1, -1};
  std::atomic<int> doorPid_{0};
  std::string CallerReceived() {
    std::lock_guard<std::mutex> lock(callerMutex_);
    return callerReceived_;
  }

  std::atomic<bool> callerDone_{false};
  std::mutex callerMutex_;
  std::string callerReceived_;
  std::thread callerReader_;
  std::future<testsupport::RunResult> door_;
};

}  // namespace testsupport
