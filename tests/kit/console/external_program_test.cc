// Command lines with *-codes, and a run of a real program in a node: what it sees of the
// session and what the session takes back from it.
#include "kit/console/external_program.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/session/startup.h"
#include "platform/clock.h"
#include "platform/program.h"
#include "support/node.h"
#include "support/test_names.h"

namespace kit {
namespace {

using namespace testsupport::names;

// Covers three steps: star codes in a command line become session values, the expanded line is
// split into a program and its arguments, and a real program runs and hands the session back. The
// CommandCodes fixture fills the global session and only expands and splits text. ExternalRun
// starts a session in a fresh node directory, where shell scripts leave files for the tests to
// read back. Both change process-wide state such as COMSPEC, the clock or the working directory,
// so each TearDown has to undo it. This path has 55 characters, so the 40-character limit of *C
// shows.
const std::string kLongComspec = "/opt/interpreters/a-rather-long-name/of-a-command-shell";

class CommandCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    ExitInfoRecord& info = session.exitInfo;
    info.Set(ExitInfoRecord::baudRate, 38400);
    info.Set(ExitInfoRecord::callerName, "John Doe");
    info.Set(ExitInfoRecord::attributes, 8);  // ANSI graphics
    // Negative on purpose: the first case below expects *R to give 0 for it.
    info.Set(ExitInfoRecord::userRecordNumber, -5);
    info.Set(ExitInfoRecord::minutesLeft, 45);
    session.NodeNumber = 3;
    session.ComPort = 2;
    const char* comspec = getenv("COMSPEC");
    // Copied before setenv below, which may invalidate the pointer that getenv returned. The flag
    // beside it keeps an unset COMSPEC apart from an empty one, so TearDown can restore either.
    if (comspec != nullptr) savedComspec_ = comspec;
    hadComspec_ = comspec != nullptr;
    setenv("COMSPEC", kLongComspec.c_str(), 1);
  }
  void TearDown() override {
    if (hadComspec_) {
      setenv("COMSPEC", savedComspec_.c_str(), 1);
    } else {
      unsetenv("COMSPEC");
    }
  }
  std::string savedComspec_;
  bool hadComspec_ = false;
};

TEST_F(CommandCodes, AreReplacedByTheSessionsValues) {
  const std::string comspec40 = kLongComspec.substr(0, 40);
  struct Case {
    const char* name;  // the caller's name
    std::string command;
    std::string line;
    bool keepPort;
    bool clearWantsChat;
  };
  // The last two cases fix the line limit at 255 characters: 252 letters leave room for three
  // more, so 38400 is cut to 384. A one-word name serves as both *F and *L, and a star before an
  // unknown letter, a blank or the line's end stays as written.
  const Case cases[] = {
      {"John Doe", "*B *N *P *R *T *G", "38400 3 2 0 45 1", false, false},
      {"John Doe", "door.exe *F *L", "door.exe John Doe", false, false},
      {"Cher", "x *F *L", "x Cher Cher", false, false},
      {"Ann Mary Lee", "x *F/*L", "x Ann/Mary Lee", false, false},
      {"John Doe", "*c", comspec40, false, false},
      {"John Doe", "*H*C", comspec40, true, false},
      {"John Doe", "*#x *g", "x 1", false, true},
      {"John Doe", "x*M*!*0*1*A*D*m*a*d", "x", false, false},
      {"John Doe", "*X * x*", "*X * x*", false, false},
      {"John Doe", "**C", "*" + comspec40, false, false},
      {"A*T*H", "*F", "A*T*H", false, false},  // inserted text is never expanded again
      {"John Doe", std::string(252, 'x') + "*B", std::string(252, 'x') + "384", false, false},
      {"John Doe", std::string(300, 'y'), std::string(255, 'y'), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    session.exitInfo.Set(ExitInfoRecord::callerName, c.name);
    const ExpandedCommand got = ExpandCommandCodes(c.command);
    EXPECT_EQ(got.line, c.line);
    // There is one mark for each character of the line. SplitCommand needs them to tell a blank
    // that a code inserted from one that was typed.
    EXPECT_EQ(got.fromCode.size(), got.line.size());
    EXPECT_EQ(got.keepPort, c.keepPort);
    EXPECT_EQ(got.clearWantsChat, c.clearWantsChat);
  }
}

TEST_F(CommandCodes, ALocalSessionHasNoPort) {
  // ComPort is still 2 from SetUp, so the 0 for *P comes from local mode alone.
  session.LocalMode = true;
  session.exitInfo.Set(ExitInfoRecord::baudRate, 0);
  EXPECT_EQ(ExpandCommandCodes("*P *B").line, "0 0");
}

TEST_F(CommandCodes, SplitAtTheLinesOwnBlanksOnly) {
  struct Case {
    const char* name;
    std::string command;
    std::string program;
    std::vector<std::string> args;
  };
  // Runs of blanks and tabs count as one separator, and quotes have no meaning. In the second case
  // *L gives "-rf ~", whose blank came from a code, so it stays one argument. A line of blanks
  // gives an empty program name.
  const Case cases[] = {
      {"John Doe", "  prog   one\ttwo  ", "prog", {"one", "two"}},
      {"a;rm -rf ~", "prog *F *L", "prog", {"a;rm", "-rf ~"}},
      {"$(x) 'y' z", "prog *L", "prog", {"'y' z"}},
      {"John Doe", "prog --name=*F_*L", "prog", {"--name=John_Doe"}},
      {"Cher", "*C", kLongComspec.substr(0, 40), {}},
      {"John Doe", "   ", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    session.exitInfo.Set(ExitInfoRecord::callerName, c.name);
    const CommandWords words = SplitCommand(ExpandCommandCodes(c.command));
    EXPECT_EQ(words.program, c.program);
    EXPECT_EQ(words.args, c.args);
  }
  // A blank inside COMSPEC belongs to the program's path for the same reason. TearDown puts the
  // variable back.
  setenv("COMSPEC", "/opt/my shell/sh", 1);
  EXPECT_EQ(SplitCommand(ExpandCommandCodes("*C -i")).program, "/opt/my shell/sh");
}

// The tick counter as the number in a file, so that a program run by the door can move time.
std::string ticksFile;
std::uint32_t FileTicks() {
  // The leading 0 lets an empty file read as 0, where stoul would throw. The base is ten, so it
  // does not make the number octal, and the newline that echo writes ends the number.
  return static_cast<std::uint32_t>(std::stoul("0" + ReadFile(ticksFile)));
}
platform::DateTime FixedNow() { return platform::DateTime{2026, 12, 23, 3, 12, 0, 0, 0}; }

// A local session started in a fresh node, and a program there that reports what it saw.
class ExternalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::MakeNode(node_, {"--speed", "0", "--name", name_, "--minutes-left", "30",
                                  "--security", "20"});
    testsupport::MakeDirectory(node_ / "elsewhere");
    ticksFile = node_ / "ticks";
    WriteFile(ticksFile, "1000");
    platform::SetClockForTest(FixedNow, FileTicks);
    here_ = platform::CurrentDirectory();
    // Start-up has to run inside the node, which makes it the start directory. The move to
    // "elsewhere" afterwards makes the two directories differ, so a test can tell where the
    // program ran and where the session came back to.
    ASSERT_EQ(chdir(node_.path().c_str()), 0);
    platform::ResetProgramState();
    KitInitialise();
    KitStartUp();
    ASSERT_EQ(chdir((node_ / "elsewhere").c_str()), 0);
  }
  void TearDown() override {
    platform::ResetProgramState();
    platform::SetClockForTest(nullptr, nullptr);
    ASSERT_EQ(chdir(here_.c_str()), 0);
  }
  // A shell script as the program file; it runs directly, by its #! line.
  std::string Program(const std::string& body) {
    // Every call writes the same path, so a new script replaces the one before it.
    const std::string path = node_ / "prog.sh";
    WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  // As a command in a shell this name would create the files x and y. As codes it is two plain
  // words: *F is "a;touch" and *L is "x $(touch y)".
  std::string name_ = "a;touch x $(touch y)";
  testsupport::Node node_;
  std::string here_;
};

TEST_F(ExternalRun, TheProgramSeesTheSessionAndTheSessionTakesBackItsChanges) {
  ExitInfoRecord& info = session.exitInfo;
  info.Set(ExitInfoRecord::wantsChat, true);
  info.Set(ExitInfoRecord::statusPage, 4);
  // It sees the current record, runs in the start directory, gets its arguments as written,
  // and gives the caller security level 7.
  const std::string program = Program(
      "cp EXITINFO.BBS seen.bbs\n"
      "pwd > cwd.txt\n"
      "for a in \"$@\"; do echo \"[$a]\" >> args.txt; done\n"
      "printf '\\007' | dd of=EXITINFO.BBS bs=1 seek=691 conv=notrunc 2>/dev/null\n"
      "echo 80000 > ticks\n");
  // Start-up was given 30 minutes, so finding 25 (0x19, low byte first) in the copy proves that
  // the record was written just before the run.
  info.Set(ExitInfoRecord::minutesLeft, 25);
  WatchTimeAndCarrier();  // the baseline of the tick count
  RunExternalCommand(program + " *F *L *T *#");

  EXPECT_EQ(ReadFile(node_ / "seen.bbs").substr(1293, 2), std::string("\x19\x00", 2))
      << "the program sees the minutes as they are now";
  EXPECT_EQ(ReadFile(node_ / "cwd.txt"), node_.path() + "\n");
  // The blank before *# adds no empty fourth argument, since the code itself leaves no text.
  EXPECT_EQ(ReadFile(node_ / "args.txt"), "[a;touch]\n[x $(touch y)]\n[25]\n");
  EXPECT_FALSE(testsupport::FileExists(node_ / "x"));
  EXPECT_FALSE(testsupport::FileExists(node_ / "y"));
  EXPECT_FALSE(testsupport::FileExists(node_ / "elsewhere/y"));
  // The script changed only byte 691 of the record. The level was 20, so its high byte was already
  // zero and the new value reads as 7.
  EXPECT_EQ(info.Get(ExitInfoRecord::securityLevel), 7) << "the drop file is read back";
  EXPECT_FALSE(info.Get(ExitInfoRecord::wantsChat));
  EXPECT_EQ(platform::CurrentDirectory(), node_ / "elsewhere");
  EXPECT_FALSE(TimeFrozen());
  // The ticks that passed during the run are no minutes of the caller's at the next poll.
  WatchTimeAndCarrier();
  EXPECT_EQ(info.Get(ExitInfoRecord::minutesLeft), 25);
}

// The program runs either way; only the clear code takes the caller's wish to chat away.
TEST_F(ExternalRun, OnlyTheClearCodeTakesTheChatFlag) {
  struct Case { const char* codes; bool flagAfter; };
  for (const Case& c : {Case{"", true}, Case{" *#", false}}) {
    SCOPED_TRACE(c.codes);
    session.exitInfo.Set(ExitInfoRecord::wantsChat, true);
    // Both cases share one node, so the marker of the first run must go before the second. The
    // script's exit code 3 must not matter to the flag either.
    std::remove((node_ / "ran").c_str());
    RunExternalCommand(Program("touch " + node_ / "ran" + "\nexit 3\n") + c.codes);
    EXPECT_TRUE(testsupport::FileExists(node_ / "ran")) << "the program ran";
    EXPECT_EQ(session.exitInfo.Get(ExitInfoRecord::wantsChat), c.flagAfter);
  }
}

TEST_F(ExternalRun, AProgramThatCannotBeStartedStillGivesTheSessionBack) {
  // This file exists but has no #! line and is not made executable, so the start fails in another
  // way than for a missing file.
  WriteFile(node_ / "not-a-program", "text\n");
  for (const std::string& command : {node_ / "no-such-program *F", node_ / "not-a-program"}) {
    SCOPED_TRACE(command);
    session.exitInfo.Set(ExitInfoRecord::securityLevel, 55);
    RunExternalCommand(command);
    EXPECT_EQ(platform::CurrentDirectory(), node_ / "elsewhere");
    EXPECT_EQ(session.exitInfo.Get(ExitInfoRecord::securityLevel), 55);
    EXPECT_EQ(ReadFile(node_ / "EXITINFO.BBS")[691], 55) << "written before the run";
  }
}

}  // namespace
}  // namespace kit
