// The sysop's console through the real binaries: a headless door on the kit with its caller
// on a socket, and parlosign-console attached to its console socket from a terminal (a pty).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/terminal/local_screen.h"
#include "platform/screen.h"
#include "platform/screen_state.h"
#include "support/node.h"
#include "support/terminal.h"

namespace {

using testsupport::Node;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::WaitFor;

constexpr char kProbe[] = KIT_PROBE_BINARY;
constexpr char kConsole[] = CONSOLE_BINARY;
constexpr char kDetach[] = "\x1d";  // Ctrl-]

// parlosign-console in a terminal of its own; what it draws is read away and kept.
class ConsoleClient {
 public:
  ConsoleClient(const std::string& socketPath, const std::string& dump) {
    std::string slave;
    master_ = testsupport::OpenPty(slave);
    if (master_ < 0) return;
    pid_ = testsupport::StartOnPty(slave, "", {{"TERM", "xterm"}, {"PARLOSIGN_SCREEN_DUMP", dump}},
                                   {kConsole, socketPath});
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
    return WaitFor([&] { return Output().find(text) != std::string::npos; });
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
    testsupport::MakeNode(node_, {"--speed", "38400", "--com", "1", "--ansi"});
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
    door_ = std::async(std::launch::async, [o] { return testsupport::Run({kProbe}, o); });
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

TEST_F(ConsoleOnANode, TheSysopAttachesTypesDetachesAndAttachesAgain) {
  StartDoor();
  struct stat info {};
  ASSERT_EQ(lstat(Socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "no other user of the machine may connect";

  auto first = Console("first.txt");
  ASSERT_TRUE(first->Attached()) << first->Output();
  // F3 shows a status page and reaches no one; Up, a, Alt-X and a lone Esc reach the door.
  first->Type("\x1bOR" "\x1bOA" "a" "\x1bx" "\x1b");
  ASSERT_TRUE(Noted("key 1B")) << ReadFile(Notes());
  EXPECT_NE(ReadFile(Notes()).find("started\nkey 00\nkey 48\nkey 61\nkey 00\nkey 2D\nkey 1B\n"),
            std::string::npos)
      << ReadFile(Notes());
  CallerTypes("b");  // the caller's session goes on
  ASSERT_TRUE(Noted("key 62"));
  first->Type(kDetach);
  EXPECT_EQ(first->Exit(), 0);
  EXPECT_NE(first->Output().find("detached; the door goes on"), std::string::npos) << first->Output();

  auto second = Console("second.txt");
  ASSERT_TRUE(second->Attached()) << second->Output();
  second->Type(kDetach);
  EXPECT_EQ(second->Exit(), 0);
  const auto rows = testsupport::ScreenRows(ReadFile(node_ / "second.txt"));
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 7),
            (std::vector<std::string>{"key 00", "key 48", "key 61", "key 00", "key 2D", "key 1B",
                                      "key 62"}));

  CallerTypes("q");
  EXPECT_EQ(DoorExit(), 0);
  EXPECT_FALSE(testsupport::FileExists(Socket())) << "removed at the end";
}

std::uint16_t WordAt(const std::string& bytes, std::size_t at) {
  if (bytes.size() < at + 2) return 0xFFFF;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

// The caller's ANSI terminal as an 80 x 25 screen: what the caller received, shown by the kit's
// own interpreter of those codes on a fresh screen.
std::vector<std::string> CallerScreen(const std::string& received) {
  platform::ResetScreen();
  kit::localScreen = kit::LocalScreenState{};
  for (char c : received) kit::LocalWrite(static_cast<std::uint8_t>(c));
  const auto rows = testsupport::ScreenRows(platform::ScreenDumpText());
  platform::ResetScreen();
  return rows;
}

TEST_F(ConsoleOnANode, TheConsoleShowsWhatTheCallerSeesAndTheStatusLine) {
  StartDoor({"PROBE_ECHO=1"});
  CallerTypes("ab\x1b[A");
  ASSERT_TRUE(Noted("key 48"));
  auto first = Console("first.txt");
  ASSERT_TRUE(first->Attached()) << first->Output();
  first->Type("c" "\x1bOQ");  // and F2: status page 2
  ASSERT_TRUE(Noted("key 63"));
  ASSERT_TRUE(WaitFor([&] { return CallerReceived().find("key 63") != std::string::npos; }));
  first->Type(kDetach);
  EXPECT_EQ(first->Exit(), 0);
  auto second = Console("second.txt");  // sent the screen as it stands
  ASSERT_TRUE(second->Attached()) << second->Output();
  second->Type(kDetach);
  EXPECT_EQ(second->Exit(), 0);
  const auto shown = testsupport::ScreenRows(ReadFile(node_ / "second.txt"));
  const auto caller = CallerScreen(CallerReceived());
  ASSERT_EQ(shown.size(), 25u);
  ASSERT_EQ(caller.size(), 25u);
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 23),
            std::vector<std::string>(caller.begin(), caller.begin() + 23));
  EXPECT_EQ(shown[4], "key 63");
  EXPECT_EQ(shown[23].rfind("Voice#: ", 0), 0u) << shown[23];
  EXPECT_EQ(shown[24].rfind("Data #: ", 0), 0u) << shown[24];
  EXPECT_EQ(caller[23], "") << "the status line never reaches the caller";
  CallerTypes("q");
  EXPECT_EQ(DoorExit(), 0);
}

TEST_F(ConsoleOnANode, TheDoorsMenuOnTheConsoleAndAltLThere) {
  StartTheDoor();
  ASSERT_TRUE(WaitFor([&] { return CallerReceived().find("Your choice: ") != std::string::npos; }))
      << CallerReceived();
  auto first = Console("menu.txt");
  ASSERT_TRUE(first->Attached()) << first->Output();
  first->Type(kDetach);
  EXPECT_EQ(first->Exit(), 0);
  const auto shown = testsupport::ScreenRows(ReadFile(node_ / "menu.txt"));
  const auto caller = CallerScreen(CallerReceived());
  ASSERT_EQ(shown.size(), 25u);
  ASSERT_EQ(caller.size(), 25u);
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 23),
            std::vector<std::string>(caller.begin(), caller.begin() + 23));
  EXPECT_EQ(shown[23].rfind("Test Caller of ", 0), 0u) << shown[23];
  EXPECT_EQ(shown[24].rfind("Security: ", 0), 0u) << shown[24];

  auto second = Console("second.txt");
  ASSERT_TRUE(second->Attached()) << second->Output();
  second->Type("\x1bl");  // Alt-L
  EXPECT_EQ(DoorExit(), 0);
  EXPECT_EQ(second->Exit(), 0);
  const std::string exitInfo = ReadFile(node_ / "EXITINFO.BBS");
  EXPECT_EQ(WordAt(exitInfo, 691), 0) << "security level";
  EXPECT_EQ(WordAt(exitInfo, 1293), 0) << "minutes left";
}

TEST_F(ConsoleOnANode, ASecondConsoleIsRefusedAndTheFirstSeesTheEnd) {
  StartDoor();
  auto first = Console("first.txt");
  ASSERT_TRUE(first->Attached()) << first->Output();
  auto second = Console("second.txt");
  EXPECT_EQ(second->Exit(), 1);
  EXPECT_NE(second->Output().find("Another console is attached to this node."), std::string::npos)
      << second->Output();
  first->Type("z");
  ASSERT_TRUE(Noted("key 7A"));
  CallerTypes("q");
  EXPECT_EQ(DoorExit(), 0);
  EXPECT_EQ(first->Exit(), 0);
  EXPECT_NE(first->Output().find("the door has ended"), std::string::npos) << first->Output();
  EXPECT_TRUE(testsupport::ScreenContains(ReadFile(node_ / "first.txt"), "key 71"))
      << "the last screen reached the console";
}

TEST_F(ConsoleOnANode, AConsoleKilledMidFrameLeavesTheDoorServingItsCaller) {
  StartDoor();
  auto first = Console("first.txt");
  ASSERT_TRUE(first->Attached()) << first->Output();
  CallerTypes(std::string(300, 'x'));  // the screen scrolls while the console goes
  first->Kill();
  CallerTypes("y");
  ASSERT_TRUE(Noted("key 79")) << "the caller is still served";
  auto second = Console("second.txt");
  ASSERT_TRUE(second->Attached()) << second->Output();
  second->Type(kDetach);
  EXPECT_EQ(second->Exit(), 0);
  EXPECT_TRUE(testsupport::ScreenContains(ReadFile(node_ / "second.txt"), "key 79"));
  CallerTypes("q");
  EXPECT_EQ(DoorExit(), 0);
}

TEST_F(ConsoleOnANode, TheShellIsRefusedAndAltLLocksTheCallerOut) {
  StartDoor();
  auto console = Console("screen.txt");
  ASSERT_TRUE(console->Attached()) << console->Output();
  console->Type("\x1bj");  // Alt-J
  EXPECT_TRUE(console->Shows("no DOS shell over the console")) << console->Output();
  console->Type("\x1bl");  // Alt-L
  EXPECT_EQ(DoorExit(), 0);
  EXPECT_EQ(console->Exit(), 0);
  EXPECT_NE(console->Output().find("the door has ended"), std::string::npos) << console->Output();
  const std::string notes = ReadFile(Notes());
  EXPECT_EQ(notes.find("key 24"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("key 26"), std::string::npos) << notes;
  const std::string exitInfo = ReadFile(node_ / "EXITINFO.BBS");
  EXPECT_EQ(WordAt(exitInfo, 691), 0) << "security level";
  EXPECT_EQ(WordAt(exitInfo, 1293), 0) << "minutes left";
}

TEST_F(ConsoleOnANode, TheSecurityPromptTakesTheConsolesKeys) {
  StartDoor();
  auto console = Console("screen.txt");
  ASSERT_TRUE(console->Attached()) << console->Output();
  console->Type("\x1bs");  // Alt-S
  ASSERT_TRUE(console->Shows("Enter new security: ")) << console->Output();
  console->Type("1");
  console->Type("2");
  console->Type("\r");
  CallerTypes("q");
  EXPECT_EQ(DoorExit(), 0);
  console->Exit();
  EXPECT_EQ(WordAt(ReadFile(node_ / "EXITINFO.BBS"), 691), 12) << "security level";
}

}  // namespace
