// Test support for the whole door through the real binary with the caller on a socket: the
// caller, the node it calls, the wall's layout and a message typed from the menu.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_line.h"
#include "support/node.h"
#include "support/test_names.h"

namespace testsupport::door_call {

using namespace testsupport::names;
using Clock = std::chrono::steady_clock;

inline const std::string kExitScreenRule =
    "\xC8\xCD\xCD" + std::string(21, '\xC4') + std::string(5, '\xCD') + "Tamrick Software";
constexpr char kMenuEnd[] = "Your choice: ";

// One caller on a socket in front of a door started in a node.
class Caller : public testsupport::CallerLine {
 public:
  Caller(const Node& node, const std::vector<std::string>& args, const std::string& doorProgram = {})
      : CallerLine(30, 10, 2) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    fcntl(sv[1], F_SETFD, FD_CLOEXEC);
    line_ = sv[1];
    RunOptions o;
    o.dir = node.path();
    o.env = {"FOSSIL_COM1=fd:" + std::to_string(sv[0]), "PARLOSIGN_SCREEN_DUMP=" + node / "screen.txt"};
    o.timeoutSeconds = 90;
    std::vector<std::string> argv{doorProgram.empty() ? node.doorProgram() : doorProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    o.childPid = &pid_;
    run_ = std::async(std::launch::async, [argv, o] { return testsupport::Run(argv, o); });
    // Once the door holds its end of the line, only the door does: its end is the line's end.
    for (int i = 0; i < 1000 && pid_.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(sv[0]);
  }
  ~Caller() {
    if (line_ >= 0) close(line_);
    if (run_.valid()) run_.wait();
  }

  RunResult End() {
    ReadToEnd();
    close(line_);
    line_ = -1;
    return run_.get();
  }
  // True once the door has closed the line, within a minute.
  bool HungUp() {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (ReadSome(deadline)) {
    }
    pollfd p{line_, POLLIN, 0};
    char b;
    return poll(&p, 1, 0) > 0 && read(line_, &b, 1) == 0;
  }
  // Ends the door as a BBS does after a hang-up, unless it has ended by itself meanwhile.
  void TerminateUnlessEndedWithin(int seconds) {
    if (run_.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return;
    if (pid_.load() > 0) kill(pid_.load(), SIGTERM);
  }
  std::string Since(std::size_t at) const { return received_.substr(at); }

 private:
  std::atomic<int> pid_{0};
  std::future<RunResult> run_;
};

inline void MakeCallerNode(const Node& node, const std::vector<std::string>& extra = {"--ansi"}) {
  std::vector<std::string> options{"--speed", "38400", "--com", "1", "--name", "Test Caller"};
  options.insert(options.end(), extra.begin(), extra.end());
  testsupport::MakeNode(node, options);
}

// The board file's texts and colours, read at the offsets of its layout.
inline std::string BoardText(const std::string& board, std::size_t offset) {
  if (board.size() < offset + 256) return "<short>";
  return board.substr(offset + 1, static_cast<unsigned char>(board[offset]));
}
inline std::string BoardLine(const std::string& board, int screen, int line) {
  return BoardText(board, static_cast<std::size_t>(((screen - 1) * 7 + (line - 1)) * 256));
}
inline std::string BoardHeader(const std::string& board, int screen) {
  return BoardText(board, 7176 + static_cast<std::size_t>(screen - 1) * 256);
}
inline std::string BoardAuthor(const std::string& board, int screen) {
  return BoardText(board, 8200 + static_cast<std::size_t>(screen - 1) * 256);
}
inline int BoardColour(const std::string& board, int screen) {
  const std::size_t at = 7168 + static_cast<std::size_t>(screen - 1) * 2;
  return static_cast<unsigned char>(board[at]) | (static_cast<unsigned char>(board[at + 1]) << 8);
}

// Leaves a message from the menu: colour, lines as typed (Enter between them), Esc, then the
// answer to the save question.
inline void WriteMessage(Caller& caller, const std::string& colour, const std::string& typed, const std::string& answer = "Y") {
  ASSERT_TRUE(caller.Press("W", "Which Color do you want to use for your message? ")) << caller.Received();
  caller.Send(colour + "\r");
  ASSERT_TRUE(caller.WaitFor("Press Escape to stop editing.")) << caller.Received();
  caller.Send(typed + "\x1b");
  ASSERT_TRUE(caller.WaitFor("Save This Message? (Y/n)")) << caller.Received();
  caller.Send(answer);
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
}

constexpr char kNotOpen[] = "Sorry, the message wall is not open right now; the sysop has been told.";
constexpr char kEmptyWall[] = "The wall is still empty: nobody has left a message yet.";

}  // namespace testsupport::door_call
