// A caller on a socket leaves messages through the real binary: the wall, the bulletins,
// the next caller, the editor's keys and the colour and save questions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/door_call.h"

namespace {

using namespace testsupport::door_call;

TEST(DoorCall, AMessageReachesTheWallTheBulletinsAndTheNextCaller) {
  Node node;
  MakeCallerNode(node);
  {
    Caller caller(node, {"BULL"});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    WriteMessage(caller, "12", "Hello wall\rsecond line\r\r\r\r\rseventh line");
    ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
    const RunResult r = caller.End();
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  const std::string board = ReadFile(node / "door/Q-Rolv.dat");
  ASSERT_EQ(board.size(), 9224u);
  EXPECT_EQ(BoardAuthor(board, 1), "Test Caller");
  EXPECT_EQ(BoardHeader(board, 1), "Test Caller of Testville said:");
  EXPECT_EQ(BoardColour(board, 1), 12);
  const std::vector<std::string> lines{"Hello wall", "second line", "", "", "", "", "seventh line"};
  for (int l = 1; l <= 7; ++l) EXPECT_EQ(BoardLine(board, 1, l), lines[static_cast<std::size_t>(l - 1)]) << l;

  const std::string ans = ReadFile(node / "BULL.ANS");
  EXPECT_NE(ans.find("\x1b[1;31;40m\x1b[3;15HTest Caller of Testville said:\r\n\x1b[5;10HHello wall\r\n"
                     "\x1b[6;10Hsecond line\r\n"),
            std::string::npos);
  EXPECT_NE(ans.find("\x1b[11;10Hseventh line\r\n"), std::string::npos);
  const std::string asc = ReadFile(node / "BULL.ASC");
  EXPECT_NE(asc.find("\r\n          Test Caller of Testville said:\r\n\r\n          Hello wall\r\n"),
            std::string::npos) << asc;
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("VESKO: Test Caller left a note!\r\n"), std::string::npos) << log;

  // The next caller reads it with R.
  Caller next(node, {"BULL"});
  ASSERT_TRUE(next.WaitFor(kMenuEnd)) << next.Received();
  ASSERT_TRUE(next.Press("R", "Test Caller of Testville said:")) << next.Received();
  EXPECT_TRUE(next.WaitFor("Hello wall"));
  // The bulletin's page ends in a pause for Enter.
  ASSERT_TRUE(next.WaitFor("Press (Enter) to continue")) << next.Received();
  ASSERT_TRUE(next.Press("\r", kMenuEnd)) << next.Received();
  ASSERT_TRUE(next.Press("q", kExitScreenRule)) << next.Received();
  EXPECT_EQ(next.End().exitCode, 0);
  EXPECT_NE(ReadFile(node / "RA.LOG").find("VESKO: User is reading current messages\r\n"), std::string::npos);
}

TEST(DoorCall, TheSysopChoosesTheScreenToReplace) {
  Node node;
  MakeCallerNode(node, {"--ansi", "--name", "Sam Sysop", "--sysop", "SAM SYSOP"});
  Caller caller(node, {"BULL"});
  ASSERT_TRUE(caller.WaitFor(kMenuEnd));
  ASSERT_TRUE(caller.Press("W", "Which Color do you want to use for your message? "));
  caller.Send("14\r");
  ASSERT_TRUE(caller.WaitFor("Press Escape to stop editing."));
  caller.Send("from the sysop\x1b");
  ASSERT_TRUE(caller.WaitFor("Save This Message? (Y/n)"));
  caller.Send("Y");
  ASSERT_TRUE(caller.WaitFor("Hi Sysop")) << caller.Received();
  ASSERT_TRUE(caller.WaitFor("(Each screen moves up one place and your")) << caller.Received();
  caller.Send("x\r");  // no screen: asked again
  ASSERT_TRUE(caller.WaitFor("Which screen do you want to replace by your message?")) << caller.Received();
  caller.Send("3\r");
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
  ASSERT_TRUE(caller.Press("Q", kExitScreenRule));
  EXPECT_EQ(caller.End().exitCode, 0);
  const std::string board = ReadFile(node / "door/Q-Rolv.dat");
  EXPECT_EQ(BoardAuthor(board, 3), "Sam Sysop");
  EXPECT_EQ(BoardLine(board, 3, 1), "from the sysop");
  EXPECT_EQ(BoardAuthor(board, 1), "");
}

TEST(DoorCall, TheEditorTakesTheCallersCursorKeys) {
  Node node;
  MakeCallerNode(node);
  Caller caller(node, {"BULL"});
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
  // Up to line 1; Left and Right keep its text, so X is added at its end; Down twice to line 3,
  // where a letter starts a fresh line; Ctrl-Left to the start of a word, Home, End, Delete.
  WriteMessage(caller, "3",
               "first\rsecond\x1b[A\x1b[D\x1b[CX\x1b[B\x1b[Bthree words here\x01\x01Y\x1b[Hh\x1b[KZ"
               "\x1b[D\x1b[D\x07");
  ASSERT_TRUE(caller.Press("\x1b", kExitScreenRule)) << caller.Received();
  EXPECT_EQ(caller.End().exitCode, 0);
  const std::string board = ReadFile(node / "door/Q-Rolv.dat");
  EXPECT_EQ(BoardLine(board, 1, 1), "firstX");
  EXPECT_EQ(BoardLine(board, 1, 2), "second");
  EXPECT_EQ(BoardLine(board, 1, 3), "hthree Ywords herZ");
  EXPECT_EQ(BoardColour(board, 1), 3);
}

// A typing mistake corrected with Backspace as either kind of terminal sends it, and the
// editing keys of an xterm-like terminal (Ctrl-arrows, Right, Delete, End, Home).
TEST(DoorCall, TheCallerCorrectsTypingWithTheKeysOfTheirTerminal) {
  struct Case { const char* terminal; std::string typed; std::string line; };
  const Case cases[] = {
      {"Backspace as 8", "Hellp\bo", "Hello"},
      {"Backspace as 127", "Hellp\x7fo", "Hello"},
      {"xterm", "tow words\x1b[1;5D\x1b[1;5D\x1b[C\x1b[3~\x1b[Co\x1b[4~!\x1bOH>", ">two words!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    Node node;
    MakeCallerNode(node);
    Caller caller(node, {"BULL"});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    WriteMessage(caller, "3", c.typed);
    ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
    EXPECT_EQ(BoardLine(ReadFile(node / "door/Q-Rolv.dat"), 1, 1), c.line);
  }
}

TEST(DoorCall, TheColourQuestionAsksUntilItGetsAColour) {
  Node node;
  MakeCallerNode(node);
  Caller caller(node, {"BULL"});
  ASSERT_TRUE(caller.WaitFor(kMenuEnd));
  ASSERT_TRUE(caller.Press("w", "Which Color do you want to use for your message? "));
  for (const char* refused : {"0", "16", "", "x"}) {
    caller.Send(std::string(refused) + "\r");
    ASSERT_TRUE(caller.WaitFor("Which Color do you want to use for your message? ")) << refused;
  }
  caller.Send("1x5\r");  // the letter is removed: 15
  ASSERT_TRUE(caller.WaitFor("Press Escape to stop editing."));
  caller.Send("white\x1b");
  ASSERT_TRUE(caller.WaitFor("Save This Message? (Y/n)"));
  caller.Send("?");  // asks again
  ASSERT_TRUE(caller.WaitFor("Save This Message? (Y/n)"));
  caller.Send("\r");
  ASSERT_TRUE(caller.WaitFor(kMenuEnd));
  ASSERT_TRUE(caller.Press("Q", kExitScreenRule));
  EXPECT_EQ(caller.End().exitCode, 0);
  EXPECT_EQ(BoardColour(ReadFile(node / "door/Q-Rolv.dat"), 1), 15);
}

TEST(DoorCall, NoSavesNothing) {
  Node node;
  MakeCallerNode(node);
  Caller caller(node, {"BULL"});
  ASSERT_TRUE(caller.WaitFor(kMenuEnd));
  WriteMessage(caller, "2", "not kept", "n");
  ASSERT_TRUE(caller.Press("Q", kExitScreenRule));
  EXPECT_EQ(caller.End().exitCode, 0);
  EXPECT_FALSE(testsupport::FileExists(node / "door/Q-Rolv.dat"));
  EXPECT_FALSE(testsupport::FileExists(node / "BULL.ANS"));
}

// Keys of CTerm-type and xterm-type terminals that the editor has no use for, and sequences
// no key sends, are each one key or nothing: none of them is taken for Escape and its save
// question, and no byte of them lands in the text.  Insert comes twice, to leave the mode
// as it was.
TEST(DoorCall, WholeSequencesReachTheEditorAsOneKeyOrNone) {
  const std::vector<std::string> sequences{
      "\x1b[@", "\x1b[@", "\x1b[V", "\x1b[U", "\x1b[Z", "\x1b[G", "\x1bOP", "\x1bOQ", "\x1bOR",
      "\x1bOS", "\x1b[11~", "\x1b[15~", "\x1b[17~", "\x1b[21~", "\x1b[23~", "\x1b[24~",
      "\x1b[?1;2c", "\x1b[5;40R", "\x1b[=67;84;101;114;109;1.3c", "\x1b[1 q", "\x1bOz"};
  std::string typed, line;
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    const char letter = static_cast<char>('a' + i);
    typed += letter + sequences[i];
    line += letter;
  }
  Node node;
  MakeCallerNode(node);
  Caller caller(node, {"BULL"});
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
  WriteMessage(caller, "3", typed + "!");
  const std::string& seen = caller.Received();
  const std::size_t question = seen.find("Save This Message?");
  EXPECT_EQ(seen.find("Save This Message?", question + 1), std::string::npos) << "asked twice";
  ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
  EXPECT_EQ(caller.End().exitCode, 0);
  EXPECT_EQ(BoardLine(ReadFile(node / "door/Q-Rolv.dat"), 1, 1), line + "!");
}

// On a RemoteAccess node the bulletins' pages end in the pause line with Ctrl-A and Ctrl-L for
// RA's display; /ART writes them as art for a BBS that shows them so, and the door's own R then
// pauses by itself.
TEST(DoorCall, ArtAsksForBulletinsWithoutThePauseLine) {
  struct Case { std::vector<std::string> args; bool art; };
  const Case cases[] = {{{"BULL"}, false}, {{"BULL", "/art"}, true}, {{"BULL", "/4", "/ART"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Node node;
    MakeCallerNode(node);
    Caller caller(node, c.args);
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    WriteMessage(caller, "12", "for the art");
    ASSERT_TRUE(caller.Press("R", "for the art")) << caller.Received();
    ASSERT_TRUE(caller.WaitFor("Press (Enter) to continue")) << caller.Received();
    ASSERT_TRUE(caller.Press("\r", kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
    for (const char* name : {"BULL.ANS", "BULL.ASC"}) {
      const std::string file = ReadFile(node / name);
      EXPECT_EQ(file.find("Press (Enter) to continue\x01\x0C") == std::string::npos, c.art) << name;
      EXPECT_EQ(file.find_first_of("\x01\x0C") == std::string::npos, c.art) << name;
    }
  }
}

// Where a colour code of a call leaves the terminal's background as the terminal's own: a
// reset (ESC "[m", ESC "[0m") or a code without 40-47 after one.  Empty when none does.
std::string BackgroundLeftUnset(const std::string& received) {
  bool set = false;
  for (std::size_t at = received.find("\x1b["); at != std::string::npos; at = received.find("\x1b[", at + 2)) {
    std::size_t end = at + 2;
    while (end < received.size() && ((received[end] >= '0' && received[end] <= '9') || received[end] == ';')) ++end;
    if (end >= received.size() || received[end] != 'm') continue;
    const std::string parameters = received.substr(at + 2, end - at - 2);
    bool reset = parameters.empty(), background = false;
    std::size_t from = 0;
    for (std::size_t semicolon; from <= parameters.size(); from = semicolon + 1) {
      semicolon = parameters.find(';', from);
      if (semicolon == std::string::npos) semicolon = parameters.size();
      const std::string p = parameters.substr(from, semicolon - from);
      reset = reset || p.empty() || p == "0";
      background = background || (p.size() == 2 && p[0] == '4' && p[1] <= '7');
    }
    set = background || (set && !reset);
    if (!set) return testing::PrintToString(received.substr(at > 40 ? at - 40 : 0, 80));
  }
  return {};
}

// A whole call on an ANSI terminal, through every screen: the menu, the colour question, the
// editor, the save, R, and the exit screen; and one that logs off through the goodbye screen.
// Every colour code names the background, so that a light terminal shows what a dark one does.
TEST(DoorCall, NoColourCodeOfACallLeavesTheBackgroundToTheTerminal) {
  for (const bool logOff : {false, true}) {
    SCOPED_TRACE(logOff ? "goodbye" : "exit screen");
    Node node;
    MakeCallerNode(node);
    Caller caller(node, {"BULL"});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("W", "Which Color do you want to use for your message? ")) << caller.Received();
    caller.Send("x\r");  // no colour: asked again
    ASSERT_TRUE(caller.WaitFor("Which Color do you want to use for your message? ")) << caller.Received();
    caller.Send("9\r");
    ASSERT_TRUE(caller.WaitFor("Press Escape to stop editing.")) << caller.Received();
    caller.Send("on a light terminal\rtoo\x1b");
    ASSERT_TRUE(caller.WaitFor("Save This Message? (Y/n)")) << caller.Received();
    caller.Send("Y");
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("R", "on a light terminal")) << caller.Received();
    ASSERT_TRUE(caller.WaitFor("Press (Enter) to continue")) << caller.Received();
    ASSERT_TRUE(caller.Press("\r", kMenuEnd)) << caller.Received();
    if (logOff) {
      ASSERT_TRUE(caller.Press("!", "Thanks for calling!")) << caller.Received();
      caller.TerminateUnlessEndedWithin(10);
    } else {
      ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
    }
    caller.End();
    EXPECT_EQ(BackgroundLeftUnset(caller.Received()), "");
  }
}

}  // namespace
