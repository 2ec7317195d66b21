// Saving messages through the real binary when it goes wrong: a door killed at any moment of
// a save, and eight nodes saving into one wall at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/node.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBoardSize = 9224;
constexpr std::size_t kExitInfoSize = 2363;
constexpr char kMenuEnd[] = "Your choice: ";

// A caller on a socket in front of a door run in a node (the door program may be another
// node's, so that several nodes share its wall).
class Caller {
 public:
  Caller(const std::string& nodeDir, const std::string& program, const std::string& bulletin) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    fcntl(sv[1], F_SETFD, FD_CLOEXEC);
    line_ = sv[1];
    RunOptions o;
    o.dir = nodeDir;
    o.env = {"FOSSIL_COM1=fd:" + std::to_string(sv[0])};
    o.timeoutSeconds = 300;
    o.childPid = &pid_;
    run_ = std::async(std::launch::async, [program, bulletin, o] { return testsupport::Run({program, bulletin}, o); });
    for (int i = 0; i < 3000 && pid_.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(sv[0]);
  }
  ~Caller() {
    if (line_ >= 0) close(line_);
    if (run_.valid()) run_.wait();
  }
  void Send(const std::string& bytes) { [[maybe_unused]] ssize_t n = write(line_, bytes.data(), bytes.size()); }
  bool WaitFor(const std::string& text, int seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (received_.find(text, mark_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{line_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(line_, buffer, sizeof buffer);
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    mark_ = received_.find(text, mark_) + text.size();
    return true;
  }
  // A key pressed again until its answer comes: a key that arrives while a display is still
  // on its way is that display's.
  bool Press(const std::string& key, const std::string& answer) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      Send(key);
      if (WaitFor(answer, 3)) return true;
    }
    return false;
  }
  // Goes as far as the save question of a message; false when the door does not get there.
  bool UpToTheSaveQuestion(const std::string& typed) { return WaitFor(kMenuEnd) && FromMenuToTheSaveQuestion(typed); }
  bool FromMenuToTheSaveQuestion(const std::string& typed) {
    return Press("W", "Which Color do you want to use for your message? ") &&
           (Send("14\r"), WaitFor("Press Escape to stop editing.")) &&
           (Send(typed + "\x1b"), WaitFor("Save This Message? (Y/n)"));
  }
  void Kill() {
    if (pid_.load() > 0) kill(pid_.load(), SIGKILL);
  }
  // Quits from the menu: Q again until the door has ended the line (a key that comes while
  // the menu is still on its way chooses nothing).
  RunResult End() {
    for (int attempt = 0; attempt < 20 && !closed_; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      Send("Q");
      WaitFor("\x01\x02never", 3);
    }
    close(line_);
    line_ = -1;
    return run_.get();
  }
  const std::string& Received() const { return received_; }

 private:
  int line_ = -1;
  std::atomic<int> pid_{0};
  std::future<RunResult> run_;
  std::string received_;
  std::size_t mark_ = 0;
  bool closed_ = false;
};

std::string BoardText(const std::string& board, std::size_t offset) {
  return board.substr(offset + 1, static_cast<unsigned char>(board[offset]));
}
std::string Author(const std::string& board, int screen) {
  return BoardText(board, 8200 + static_cast<std::size_t>(screen - 1) * 256);
}
std::string Line(const std::string& board, int screen, int line) {
  return BoardText(board, static_cast<std::size_t>(((screen - 1) * 7 + (line - 1)) * 256));
}

void MakeCallerNode(const Node& node, const std::string& name) {
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi", "--name", name});
}

// A door killed at a random moment after the caller said yes to the save: the wall, the
// bulletins, the web files and EXITINFO.BBS are each the old file or the new one, never a piece.
TEST(CrashSafety, ADoorKilledWhileSavingLeavesEveryFileWhole) {
  const char* rounds = std::getenv("PARLOSIGN_KILL_ROUNDS");  // 1000 for the long run
  const int count = rounds != nullptr ? std::atoi(rounds) : 12;
  Node node;
  MakeCallerNode(node, "Killed Caller");
  std::mt19937 random(12345);
  std::set<std::string> bulletins{""};  // every bulletin seen whole, "" before the first
  for (int round = 0; round < count; ++round) {
    SCOPED_TRACE(round);
    const std::string text = "round " + std::to_string(round);
    {
      Caller caller(node.path(), node.doorProgram(), "BULL");
      ASSERT_TRUE(caller.UpToTheSaveQuestion(text + "\rsecond")) << caller.Received();
      caller.Send("Y");
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
      caller.Kill();
    }
    const std::string board = ReadFile(node / "door/Q-Rolv.dat");
    if (!board.empty()) {
      ASSERT_EQ(board.size(), kBoardSize);
      const std::string first = Line(board, 1, 1);
      EXPECT_TRUE(first == text || first.starts_with("round ")) << first;
      EXPECT_EQ(Line(board, 1, 2), "second");
      EXPECT_EQ(Author(board, 1), "Killed Caller");
    }
    EXPECT_EQ(ReadFile(node / "EXITINFO.BBS").size(), kExitInfoSize);
    for (const char* name : {"BULL.ANS", "BULL.ASC"}) {
      const std::string bulletin = ReadFile(node / name);
      // Whole: it ends as the writer ends it, and its message is one of the saves.
      if (!bulletin.empty()) {
        EXPECT_NE(bulletin.find("round "), std::string::npos) << name;
        EXPECT_TRUE(bulletin.ends_with("\r\n") || bulletin.ends_with("\x1b[0m")) << name;
      }
    }
    // The web files beside them, the same way.
    const std::pair<const char*, const char*> web[] = {
        {"BULL.html", "</html>\n"}, {"BULL.atom", "</feed>\n"}, {"BULL.json", "]\n}\n"}};
    for (const auto& [name, end] : web) {
      const std::string file = ReadFile(node / name);
      if (!file.empty()) {
        EXPECT_NE(file.find("round "), std::string::npos) << name;
        EXPECT_TRUE(file.ends_with(end)) << name;
      }
    }
  }
  // The node still works: a caller after all that saves normally.
  Caller last(node.path(), node.doorProgram(), "BULL");
  ASSERT_TRUE(last.UpToTheSaveQuestion("after")) << last.Received();
  last.Send("Y");
  ASSERT_TRUE(last.WaitFor(kMenuEnd)) << last.Received();
  EXPECT_EQ(last.End().exitCode, 0);
  EXPECT_EQ(Line(ReadFile(node / "door/Q-Rolv.dat"), 1, 1), "after");
}

// Eight nodes, one door directory and one bulletin: every save ends and is logged, and the
// wall holds four of the eight messages whole, which both bulletins show.
TEST(CrashSafety, EightNodesSavingAtOnceShareOneWholeWall) {
  constexpr int kNodes = 8;
  std::vector<std::unique_ptr<Node>> nodes;
  for (int n = 0; n < kNodes; ++n) {
    nodes.push_back(std::make_unique<Node>());
    MakeCallerNode(*nodes.back(), "Caller " + std::to_string(n + 1));
  }
  const std::string program = nodes[0]->doorProgram();
  const std::string bulletin = *nodes[0] / "WALL";
  std::vector<std::unique_ptr<Caller>> callers;
  for (int n = 0; n < kNodes; ++n) {
    callers.push_back(std::make_unique<Caller>(nodes[n]->path(), program, bulletin));
  }
  // Every caller reads the menu at once, and later the menu after the save: a door whose caller
  // takes no output for seconds gives the line up.
  for (int n = 0; n < kNodes; ++n) ASSERT_TRUE(callers[n]->WaitFor(kMenuEnd)) << callers[n]->Received();
  for (int n = 0; n < kNodes; ++n) {
    const std::string name = std::to_string(n + 1);
    ASSERT_TRUE(callers[n]->FromMenuToTheSaveQuestion("message " + name + "\rfrom " + name)) << callers[n]->Received();
  }
  for (auto& caller : callers) caller->Send("Y");  // all at once
  for (int n = 0; n < kNodes; ++n) EXPECT_TRUE(callers[n]->WaitFor(kMenuEnd)) << n;
  for (int n = 0; n < kNodes; ++n) {
    EXPECT_EQ(callers[n]->End().exitCode, 0) << n;
    const std::string log = ReadFile(*nodes[n] / "RA.LOG");
    EXPECT_NE(log.find("VESKO: Caller " + std::to_string(n + 1) + " left a note!\r\n"), std::string::npos) << log;
  }
  const std::string board = ReadFile(nodes[0]->doorDir() + "/Q-Rolv.dat");
  ASSERT_EQ(board.size(), kBoardSize);
  const std::string ans = ReadFile(bulletin + ".ANS");
  const std::string asc = ReadFile(bulletin + ".ASC");
  std::set<std::string> onTheWall;
  for (int s = 1; s <= 4; ++s) {
    const std::string author = Author(board, s);
    ASSERT_TRUE(author.starts_with("Caller ")) << s << ": " << author;
    const std::string number = author.substr(7);
    EXPECT_EQ(Line(board, s, 1), "message " + number);
    EXPECT_EQ(Line(board, s, 2), "from " + number);
    onTheWall.insert(author);
  }
  EXPECT_EQ(onTheWall.size(), 4u) << "each message on its own screen";
  // The bulletins come from the last save's wall, which is the wall as it is now: they show
  // its first two screens and no message that left it.
  for (int n = 1; n <= kNodes; ++n) {
    const std::string header = "Caller " + std::to_string(n) + " of Testville said:";
    if (onTheWall.count("Caller " + std::to_string(n)) == 0) {
      EXPECT_EQ(ans.find(header), std::string::npos) << n;
      EXPECT_EQ(asc.find(header), std::string::npos) << n;
    }
  }
  for (int s = 1; s <= 2; ++s) {
    const std::string header = Author(board, s) + " of Testville said:";
    EXPECT_NE(ans.find(header), std::string::npos) << s;
    EXPECT_NE(asc.find(header), std::string::npos) << s;
  }
}

}  // namespace
