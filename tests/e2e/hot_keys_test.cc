// The sysop's hot keys at a real terminal: a small door on the kit runs on a pty as the sysop's
// terminal, with the caller local or on a socket, and the test types the keys and looks at
// what goes back to the BBS, what the caller got, and what the sysop's terminal showed.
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
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/node.h"
#include "support/sysop_terminal.h"
#include "support/terminal.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;
using testsupport::Nap;
using testsupport::SysopTerminal;
using testsupport::WaitFor;


// Keys as the terminal sends them.
constexpr char kAltH[] = "\x1bh", kAltJ[] = "\x1bj", kAltL[] = "\x1bl", kAltN[] = "\x1bn",
               kAltO[] = "\x1bo", kAltQ[] = "\x1bq", kAltS[] = "\x1bs", kAltG[] = "\x1bg";
constexpr char kAltF1[] = "\x1b[1;3P", kAltF2[] = "\x1b[1;3Q", kAltF3[] = "\x1b[1;3R";
constexpr char kUp[] = "\x1bOA", kEnd[] = "\x1bOF", kCtrlPgUp[] = "\x1b[5;5~",
               kCtrlPgDn[] = "\x1b[6;5~";
constexpr char kBackspace[] = "\x7f";

// EXITINFO.BBS and CONFIG.RA at the offsets of the BBS's layouts.
unsigned Word(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
constexpr std::size_t kSecurity = 691, kMinutesLeft = 1293, kSysopNext = 1972, kStatusPage = 2263;
void PutSysopKey(const std::string& configPath, int n, const std::string& command) {
  std::string config = ReadFile(configPath);
  const std::size_t at = 1552 + 61 * static_cast<std::size_t>(n - 1);
  config[at] = static_cast<char>(command.size());
  config.replace(at + 1, command.size(), command);
  WriteFile(configPath, config);
}


// A file of the node whatever the letter case the door gave its name.
std::string ReadAnyCase(const Node& node, const std::string& upperName) {
  for (const auto& entry : std::filesystem::directory_iterator(node.path())) {
    std::string name = entry.path().filename().string();
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (name == upperName) return ReadFile(entry.path().string());
  }
  return {};
}

// The node's language gets the prompts around the shell and before a command.
void UseFramingPrompts(const Node& node) {
  WriteFile(node / "prompts.txt",
            "72 0 The sysop has gone to the shell\n73 0 The sysop is back\n473 0 Running a command\n");
  ASSERT_EQ(testsupport::RunRanode({"language", "build-ral", node / "prompts.txt", node / "FRAME.RAL"})
                .exitCode, 0);
  // The door runs in the node: a name without a path fits the record's 60 characters.
  ASSERT_EQ(testsupport::RunRanode({"language", "make-languages", node / "LANGUAGE.RA", "English,FRAME.RAL"})
                .exitCode, 0);
}

// A shell script as a program the sysop's keys can run.
std::string Script(const Node& node, const std::string& name, const std::string& body) {
  const std::string path = node / name;
  WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}


TEST(SysopKeys, AShellAtTheSysopsTerminalWhileTheCallerWaitsOnASocket) {
  SysopTerminal door;
  testsupport::MakeNode(door.node_, {"--speed", "38400", "--com", "1", "--ansi", "--status-page", "3"});
  UseFramingPrompts(door.node_);
  door.Launch(true, {{"COMSPEC", "/bin/sh"}, {"PS1", "shell> "}});
  const std::size_t before = door.Terminal().size();
  door.Type(kAltJ);
  ASSERT_TRUE(door.TerminalShows("shell> ", before));
  door.Type("pwd > shell.txt; exit\r");
  for (int i = 0; i < 400 && ReadFile(door.node_ / "shell.txt").empty(); ++i) Nap();
  EXPECT_EQ(ReadFile(door.node_ / "shell.txt"), door.node_.path() + "\n") << "the shell runs in the start directory";
  // The session goes on: the caller's line is back and the sysop's keys reach the door again.
  ASSERT_EQ(write(door.caller_, "c", 1), 1);
  EXPECT_TRUE(door.Noted("key 63"));
  door.Type("x");
  EXPECT_TRUE(door.Noted("key 78"));
  EXPECT_EQ(door.Quit(), 0);
  // The caller was told before and after; nothing of the shell reached the line.
  const std::string received = door.CallerReceived();
  const std::size_t gone = received.find("\r\nThe sysop has gone to the shell\r\n");
  const std::size_t back = received.find("\r\nThe sysop is back\r\n");
  EXPECT_NE(gone, std::string::npos) << testing::PrintToString(received);
  EXPECT_NE(back, std::string::npos) << testing::PrintToString(received);
  EXPECT_LT(gone, back);
  EXPECT_EQ(received.find("shell> "), std::string::npos);
  // The local screen came back as it was before the shell, the text after it below.
  const std::string screen = ReadFile(door.node_ / "screen.txt");
  EXPECT_TRUE(testsupport::ScreenContains(screen, "The sysop has gone to the shell")) << screen;
  EXPECT_TRUE(testsupport::ScreenContains(screen, "The sysop is back")) << screen;
  EXPECT_EQ(door.ExitInfo()[kStatusPage], 3) << "the status page on show before the shell";
}

TEST(SysopKeys, ACommandKeyRunsItsProgramOnceWithTheCallersNameAsPlainArguments) {
  SysopTerminal door;
  testsupport::MakeNode(door.node_, {"--speed", "38400", "--com", "1", "--name", "a;touch x $(touch y)"});
  const std::string program = Script(
      door.node_, "report.sh", "echo run >> runs.txt\nfor a in \"$@\"; do echo \"[$a]\" >> args.txt; done\n");
  PutSysopKey(door.node_ / "CONFIG.RA", 1, "  " + program + " *F *L *P  ");
  PutSysopKey(door.node_ / "CONFIG.RA", 2, "?" + program);
  UseFramingPrompts(door.node_);
  PutSysopKey(door.node_ / "CONFIG.RA", 5, "#NEWS");
  WriteFile(door.node_ / "NEWS.ASC", "Today's news\r\n");
  door.Launch(true);
  door.Type(kAltF2);  // "?": nothing
  door.Type(kAltF3);  // empty: nothing
  door.Type(kAltF1);
  for (int i = 0; i < 400 && ReadFile(door.node_ / "args.txt").find("[1]") == std::string::npos; ++i) Nap();
  door.Type("\x1b[15;3~");  // Alt-F5: a display file for both sides
  EXPECT_TRUE(door.CallerGot("Today's news\r\n"));
  EXPECT_TRUE(door.TypeUntilNoted("x", "key 78"));
  EXPECT_EQ(door.Quit(), 0);
  EXPECT_EQ(ReadFile(door.node_ / "runs.txt"), "run\n");
  EXPECT_NE(door.CallerReceived().find("Running a command\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(door.node_ / "args.txt"), "[a;touch]\n[x $(touch y)]\n[1]\n");
  EXPECT_FALSE(testsupport::FileExists(door.node_ / "x"));
  EXPECT_FALSE(testsupport::FileExists(door.node_ / "y"));
}

// Each case starts a local door with security 100 and 30 minutes left, types its keys (and
// "q" unless the keys end the door), and looks at what the door handed back.
TEST(SysopKeys, EachKeysEffectOnWhatGoesBackToTheBbs) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    bool endsDoor = false;
    int security = 100;
    int minutesLeft = 30;
    bool sysopNext = false;
    const char* paging = "";  // PAGESTAT.RA afterwards; "" none written
    const char* shown = "";   // a text the sysop's terminal showed
  };
  const Case cases[] = {
      {"Alt-S 1 2 Enter: the typed level, with its limits", {kAltS, "1", "2", "\r"},
       false, 12, 90, false, "", "Enter new security: 100_"},
      {"Alt-S Backspace Enter", {kAltS, kBackspace, "\r"}, false, 10, 90},
      {"Alt-S Esc", {kAltS, "5", "\x1b"}, false, 100, 30},
      {"Alt-S 70000 stops at 7000", {kAltS, "7", "0", "0", "0", "0", "\r"}, false, 7000, 400},
      {"Alt-N", {kAltN}, false, 100, 30, true},
      {"Alt-N twice", {kAltN, kAltN}, false, 100, 30, false},
      {"Alt-O N", {kAltO, "n"}, false, 100, 30, false, "3\r\n",
       "Paging options: Paging Hours/Off/oN. (H/O/N)"},
      {"Alt-O Up is H", {kAltO, kUp}, false, 100, 30, false, "1\r\n"},
      {"Alt-O End is O", {kAltO, kEnd}, false, 100, 30, false, "2\r\n"},
      {"Alt-O Esc", {kAltO, "x", "\x1b"}, false, 100, 30, false, ""},
      {"Ctrl-PgUp", {kCtrlPgUp, kCtrlPgUp}, false, 100, 32},
      {"Ctrl-PgDn", {kCtrlPgDn}, false, 100, 29},
      {"Up and Down are the program's keys, not time keys", {kUp, "\x1bOB", "\x1bOB"}, false, 100, 30},
      {"Alt-Q", {kAltQ}, true},
      {"Alt-H in a local run", {kAltH}, true},
      {"Alt-L", {kAltL}, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SysopTerminal door;
    testsupport::MakeNode(door.node_, {"--speed", "0", "--security", "100", "--minutes-left", "30"});
    ASSERT_EQ(testsupport::RunRanode({"language", "make-limits", door.node_ / "LIMITS.RA", "5:10",
                                      "10:90", "100:500", "7000:400"}).exitCode, 0);
    door.Launch(false);
    for (const std::string& key : c.keys) door.Type(key);
    const int code = c.endsDoor ? door.AwaitExit() : door.Quit();
    EXPECT_EQ(code, 0);
    const std::string info = door.ExitInfo();
    EXPECT_EQ(Word(info, kSecurity), static_cast<unsigned>(c.security));
    EXPECT_EQ(Word(info, kMinutesLeft), static_cast<unsigned>(c.minutesLeft));
    EXPECT_EQ(info[kSysopNext] != 0, c.sysopNext);
    EXPECT_EQ(ReadAnyCase(door.node_, "PAGESTAT.RA"), c.paging);
    if (*c.shown != '\0') {
      EXPECT_NE(door.Terminal().find(c.shown), std::string::npos);
    }
  }
}

TEST(SysopKeys, HangUpAndLockOutOfACallerOnTheLine) {
  constexpr char kSuspended[] = "Sorry, but your access to this system has been suspended by the sysop.";
  struct Case {
    const char* what;
    const char* key;
    const char* lockOutFile;  // a LockOut.ASC in the node, or nullptr
  };
  for (const Case& c : {Case{"Alt-H", kAltH, nullptr}, Case{"Alt-L", kAltL, nullptr},
                        Case{"Alt-L with a LockOut file", kAltL, "Gone fishing, for good.\r\n"}}) {
    SCOPED_TRACE(c.what);
    SysopTerminal door;
    testsupport::MakeNode(door.node_, {"--speed", "38400", "--com", "1", "--security", "100"});
    if (c.lockOutFile != nullptr) WriteFile(door.node_ / "LOCKOUT.ASC", c.lockOutFile);
    door.Launch(true);
    door.Type(c.key);
    EXPECT_TRUE(door.CallerLineClosed());
    EXPECT_EQ(door.AwaitExit(), 0);
    const std::string log = ReadFile(door.node_ / "RA.LOG");
    const std::string info = door.ExitInfo();
    const std::string received = door.CallerReceived();
    if (std::string_view(c.key) == kAltL) {
      EXPECT_EQ(received.find(kSuspended) != std::string::npos, c.lockOutFile == nullptr);
      if (c.lockOutFile != nullptr) {
        EXPECT_NE(received.find(c.lockOutFile), std::string::npos);
      }
      EXPECT_NE(log.find("User disconnected after lockout message."), std::string::npos) << log;
      EXPECT_EQ(Word(info, kSecurity), 0u);
      EXPECT_EQ(Word(info, kMinutesLeft), 0u);
    } else {
      EXPECT_NE(log.find("Carrier lost."), std::string::npos) << log;
      EXPECT_EQ(Word(info, kSecurity), 100u);
    }
  }
}

TEST(SysopKeys, LineNoiseSendsNothingTheTextDeviceWouldActOn) {
  SysopTerminal door;
  door.Start({"--speed", "38400", "--com", "1"}, true);
  door.Type("x");
  ASSERT_TRUE(door.Noted("key 78"));
  for (int i = 0; i < 40; ++i) Nap();  // what start-up sent has arrived
  const std::size_t before = door.CallerReceived().size();
  door.Type(kAltG);
  door.Type("y");
  ASSERT_TRUE(door.Noted("key 79"));
  EXPECT_EQ(door.Quit(), 0);
  const std::string noise = door.CallerReceived().substr(before);
  EXPECT_GE(noise.size(), 51u);
  EXPECT_EQ(noise.find_first_of(std::string("\x01\x06\x0B\x0C\x11\x13\x16\x17\x18\x19\x1A`")),
            std::string::npos);
}

TEST(SysopKeys, TakingTheLastMinuteEndsTheDoorAfterTheTimeUpPrompt) {
  SysopTerminal door;
  door.Start({"--speed", "0", "--minutes-left", "1"}, false);
  door.Type(kCtrlPgDn);
  EXPECT_EQ(door.AwaitExit(), 0);
  EXPECT_EQ(Word(door.ExitInfo(), kMinutesLeft), 0u);
  EXPECT_TRUE(testsupport::ScreenContains(ReadFile(door.node_ / "screen.txt"),
                                          "Sorry, daily time limit exceeded -- call back tomorrow."));
}

// The door program itself: its time keys are on Ctrl-PgUp and Ctrl-PgDn, and its menu goes
// on after the sysop's shell.
TEST(SysopKeys, TheDoorsMenuGoesOnAfterTheShellAndItsTimeKeysAreMoved) {
  SysopTerminal door;
  testsupport::MakeNode(door.node_, {"--speed", "38400", "--com", "1", "--ansi", "--minutes-left", "30"});
  door.Launch(true, {{"COMSPEC", "/bin/sh"}, {"PS1", "shell> "}}, true);
  ASSERT_TRUE(door.CallerGot("Your choice: "));
  const std::size_t before = door.Terminal().size();
  door.Type(kAltJ);
  ASSERT_TRUE(door.TerminalShows("shell> ", before));
  door.Type("exit\r");
  door.Type(kCtrlPgUp);
  door.Type(kCtrlPgUp);
  door.Type(kCtrlPgDn);
  door.Type(kUp);  // no hot key in this door: the menu gets it and chooses nothing
  bool left = false;
  for (int i = 0; i < 20 && !left; ++i) {
    ASSERT_EQ(write(door.caller_, "Q", 1), 1);
    left = door.CallerGot("Tamrick Software", 80);
  }
  EXPECT_TRUE(left) << testing::PrintToString(door.CallerReceived());
  EXPECT_EQ(door.AwaitExit(), 0);
  EXPECT_EQ(Word(door.ExitInfo(), kMinutesLeft), 31u);
}

// Gone, or a zombie that nobody has reaped yet: either way it holds nothing open.
bool ProcessGone(const std::string& pid) {
  const std::string stat = ReadFile("/proc/" + pid + "/stat");
  if (stat.empty()) return true;
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

TEST(SysopKeys, AProgramStillRunningWhenTheCallerHangsUpIsEndedWithTheDoor) {
  SysopTerminal door;
  testsupport::MakeNode(door.node_, {"--speed", "38400", "--com", "1"});
  const std::string program = Script(door.node_, "hold.sh", "echo $$ > held.pid\nexec sleep 300\n");
  PutSysopKey(door.node_ / "CONFIG.RA", 4, program);
  door.Launch(true);
  door.Type("\x1b[1;3S");  // Alt-F4
  for (int i = 0; i < 400 && ReadFile(door.node_ / "held.pid").empty(); ++i) Nap();
  std::string pid = ReadFile(door.node_ / "held.pid");
  ASSERT_FALSE(pid.empty());
  pid.pop_back();
  shutdown(door.caller_, SHUT_RDWR);  // the caller hangs up
  EXPECT_EQ(door.AwaitExit(), 0);
  EXPECT_TRUE(door.Noted("carrier lost"));
  bool gone = false;
  for (int i = 0; i < 200 && !(gone = ProcessGone(pid)); ++i) Nap();
  EXPECT_TRUE(gone) << "the program " << pid << " was left running";
}

}  // namespace
