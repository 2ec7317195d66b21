// Test support for a caller on a socket in front of a door: what the door sent, read up to a
// mark, and keys pressed again until the door answers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/node.h"

namespace testsupport {

class CallerLine {
 public:
  // Waits last waitSeconds unless told otherwise; a key is pressed up to pressAttempts times,
  // pressSeconds each.
  CallerLine(int waitSeconds, int pressAttempts, int pressSeconds)
      : waitSeconds_(waitSeconds), pressAttempts_(pressAttempts), pressSeconds_(pressSeconds) {}
  virtual ~CallerLine() = default;
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  void Send(const std::string& bytes) {
    [[maybe_unused]] ssize_t n = write(line_, bytes.data(), bytes.size());
  }
  // Reads until `text` has arrived since the last mark; false after the timeout or a hang-up.
  bool WaitFor(const std::string& text, int seconds = 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : waitSeconds_);
    while (received_.find(text, mark_) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    mark_ = received_.find(text, mark_) + text.size();
    return true;
  }
  // A key for the door's menu or a prompt: a key that comes while a display is still on its
  // way is that display's and chooses nothing, so the key is pressed again until `answer`.
  // The display's own wait for the line to drain ends within a tick of its last byte, so
  // a press waits a little first.
  bool Press(const std::string& key, const std::string& answer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (int attempt = 0; attempt < pressAttempts_; ++attempt) {
      Send(key);
      if (WaitFor(answer, pressSeconds_)) return true;
    }
    return false;
  }
  // Everything until the door hangs up or ends, or the seconds are up.
  void ReadToEnd(int seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (ReadSome(deadline)) {
    }
  }
  const std::string& Received() const { return received_; }
  std::size_t Mark() const { return mark_; }

 protected:
  using Clock = std::chrono::steady_clock;

  bool ReadSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{line_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(line_, buffer, sizeof buffer);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    Arrived(std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
  }
  // What a caller's terminal does with the bytes as they arrive (answer the door's questions).
  virtual void Arrived(std::string_view) {}

  int line_ = -1;  // the caller's end of the socket
  std::string received_;
  std::size_t mark_ = 0;

 private:
  int waitSeconds_;
  int pressAttempts_;
  int pressSeconds_;
};

// A program (the door, or a wrapper that starts it) run as a child on the caller's line: the
// door's end of a socket pair is named by FOSSIL_COM1 in its environment (with the flags
// given, such as "+telnet"), the test keeps the other end.
class ProgramOnLine : public CallerLine {
 public:
  ProgramOnLine(const std::vector<std::string>& argv, RunOptions options, int waitSeconds, int pressAttempts,
                int pressSeconds, const std::string& lineFlags = {})
      : CallerLine(waitSeconds, pressAttempts, pressSeconds) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    fcntl(sv[1], F_SETFD, FD_CLOEXEC);
    line_ = sv[1];
    options.env.push_back("FOSSIL_COM1=fd:" + std::to_string(sv[0]) + lineFlags);
    options.childPid = &pid_;
    run_ = std::async(std::launch::async, [argv, options] { return Run(argv, options); });
    // Once the program holds its end of the line, only the program does.
    for (int i = 0; i < 3000 && pid_.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(sv[0]);
  }
  ProgramOnLine(const ProgramOnLine&) = delete;
  ProgramOnLine& operator=(const ProgramOnLine&) = delete;
  ~ProgramOnLine() {
    if (line_ >= 0) close(line_);
    if (run_.valid()) run_.wait();
  }
  void Signal(int signal) {
    if (pid_.load() > 0) kill(pid_.load(), signal);
  }
  int Pid() const { return pid_.load(); }
  // Reads what is left, hangs up and returns how the program ended.
  RunResult Finish() {
    ReadToEnd();
    close(line_);
    line_ = -1;
    return run_.get();
  }

 private:
  std::atomic<int> pid_{0};
  std::future<RunResult> run_;
};

}  // namespace testsupport
