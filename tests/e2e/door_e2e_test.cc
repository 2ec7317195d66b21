// The whole door through the real binary, the caller on a socket: the menu, the twit list, the
// missing parameter, display files, message entry and two callers saving at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "support/caller_line.h"
#include "support/documented_exit_codes.h"
#include "support/node.h"

namespace {

using testsupport::Node;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::WriteFile;

using Clock = std::chrono::steady_clock;

// Tests use this text both ways: as the reply to expect after a quit key, and, by its absence from
// the received bytes, as evidence that a door ended without its exit screen. The runs of 21 and 5
// equal bytes must match exactly.
const std::string kExitScreenRule =
    "\xC8\xCD\xCD" + std::string(21, '\xC4') + std::string(5, '\xCD') + "Tamrick Software";
// A test waits for this before it sends a menu key, because a key that arrives while the menu is
// still being sent chooses nothing.
constexpr char kMenuEnd[] = "Your choice: ";

// One caller on a socket in front of a door started in a node.
class Caller : public testsupport::CallerLine {
 public:
  // An empty doorProgram means the node's own binary. A test can pass another node's binary, or a
  // wrapper program whose args then hold the door binary and the door's own arguments.
  Caller(const Node& node, const std::vector<std::string>& args, const std::string& doorProgram = {})
      : CallerLine(30, 10, 2) {
    int sv[2];
    // On failure run_ stays without a shared state, which is one reason why the destructor asks
    // valid() before it waits.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    // The test's end must not pass into the started program: a copy held there would keep the line
    // open after the test closes its own. sv[0] does not get the flag, since the door is told to
    // use that descriptor by its number.
    fcntl(sv[1], F_SETFD, FD_CLOEXEC);
    line_ = sv[1];
    RunOptions o;
    o.dir = node.path();
    o.env = {"FOSSIL_COM1=fd:" + std::to_string(sv[0]), "PARLOSIGN_SCREEN_DUMP=" + node / "screen.txt"};
    // Longer than the minute that HungUp may wait, so a slow hang-up is reported by the test's own
    // check before the run times out.
    o.timeoutSeconds = 90;
    std::vector<std::string> argv{doorProgram.empty() ? node.doorProgram() : doorProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pid is stored by the thread that runs the door and read by this one, hence the atomic.
    // The lambda below copies argv and o, but this pointer still leads into the Caller, so the
    // object has to outlive the run.
    o.childPid = &pid_;
    // The async policy matters: a deferred call would not start the door until run_.get(), and the
    // loop below would wait for a pid that never comes.
    run_ = std::async(std::launch::async, [argv, o] { return testsupport::Run(argv, o); });
    // Once the door holds its end of the line, only the door does: its end is the line's end.
    for (int i = 0; i < 1000 && pid_.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 1000 steps of 10 ms, about ten seconds. Closing before the
    // child exists would take the descriptor away from it; keeping it open would hide the door's
    // hang-up, as this process would still hold the door's end.
    close(sv[0]);
  }
  // Closes the line first, so that a door still waiting for a key after a failed assertion sees
  // the caller gone; waiting first could last until the run's timeout. After End() both steps are
  // skipped, because line_ is -1 and get() has emptied run_.
  ~Caller() {
    if (line_ >= 0) close(line_);
    if (run_.valid()) run_.wait();
  }

  // Reads everything up to the line's end before closing, so Received() is complete afterwards. It
  // can be called once per Caller, since get() consumes the future.
  RunResult End() {
    ReadToEnd();
    close(line_);
    // Keeps the destructor from closing this number again, when it may already belong to another
    // caller's socket.
    line_ = -1;
    return run_.get();
  }
  // True once the door has closed the line, within a minute.
  bool HungUp() {
    // One deadline covers the whole loop; a door that keeps sending cannot extend it.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (ReadSome(deadline)) {
    }
    // The loop above may also have stopped at the deadline, so the line is asked directly. On a
    // closed line poll reports it readable and read returns 0; a silent open line makes poll
    // return 0, and pending data makes read return 1.
    pollfd p{line_, POLLIN, 0};
    char b;
    return poll(&p, 1, 0) > 0 && read(line_, &b, 1) == 0;
  }
  // Ends the door as a BBS does after a hang-up, unless it has ended by itself meanwhile.
  void TerminateUnlessEndedWithin(int seconds) {
    // wait_for leaves the result in the future, so End() can still fetch it afterwards.
    if (run_.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return;
    // A pid of 0 means that no child was recorded, and kill(0, ...) would signal the test's own
    // process group.
    if (pid_.load() > 0) kill(pid_.load(), SIGTERM);
  }
  // Takes a position from Mark(); a position beyond the received text makes substr throw.
  std::string Since(std::size_t at) const { return received_.substr(at); }

 private:
  // Declared before run_ so that it is destroyed after it: the thread behind run_ may still store
  // the pid here.
  std::atomic<int> pid_{0};
  std::future<RunResult> run_;
};

// The extra options replace the default --ansi instead of adding to it, so a test that passes its
// own must name --ansi again if it wants colour. They come last, and tests that repeat --name
// expect the later value to count.
void MakeCallerNode(const Node& node, const std::vector<std::string>& extra = {"--ansi"}) {
  std::vector<std::string> options{"--speed", "38400", "--com", "1", "--name", "Test Caller"};
  options.insert(options.end(), extra.begin(), extra.end());
  testsupport::MakeNode(node, options);
}

// The board file's texts and colours, read at the offsets of its layout.
std::string BoardText(const std::string& board, std::size_t offset) {
  // A missing or cut-off board gives a text that no test expects, so the comparison fails with a
  // readable value instead of an exception from substr.
  if (board.size() < offset + 256) return "<short>";
  // Each text takes 256 bytes: a length byte and up to 255 characters. The cast keeps lengths
  // above 127 from turning negative where char is signed.
  return board.substr(offset + 1, static_cast<unsigned char>(board[offset]));
}
std::string BoardLine(const std::string& board, int screen, int line) {
  return BoardText(board, static_cast<std::size_t>(((screen - 1) * 7 + (line - 1)) * 256));
}
// The four two-byte colours from 7168 end at 7176, where the headers begin, one 256-byte text for
// each screen.
std::string BoardHeader(const std::string& board, int screen) {
  return BoardText(board, 7176 + static_cast<std::size_t>(screen - 1) * 256);
}
// Four headers of 256 bytes from 7176 end at 8200. Four authors from there end at 9224, the size
// of a complete board.
std::string BoardAuthor(const std::string& board, int screen) {
  return BoardText(board, 8200 + static_cast<std::size_t>(screen - 1) * 256);
}
// Colours are 16-bit numbers with the low byte first, so 12 is stored as 0C 00. There is no length
// check as in BoardText: the board must reach past byte at + 1.
int BoardColour(const std::string& board, int screen) {
  const std::size_t at = 7168 + static_cast<std::size_t>(screen - 1) * 2;
  return static_cast<unsigned char>(board[at]) | (static_cast<unsigned char>(board[at + 1]) << 8);
}

// Leaves a message from the menu: colour, lines as typed (Enter between them), Esc, then the
// answer to the save question.
void WriteMessage(Caller& caller, const std::string& colour, const std::string& typed, const std::string& answer = "Y") {
  // An ASSERT in a helper returns from the helper only; the calling test carries on and meets the
  // failure at its own next step.
  ASSERT_TRUE(caller.Press("W", "Which Color do you want to use for your message? ")) << caller.Received();
  caller.Send(colour + "\r");
  ASSERT_TRUE(caller.WaitFor("Press Escape to stop editing.")) << caller.Received();
  // The Esc that ends the editing travels in the same send as the text, so typed must not contain
  // a bare Esc of its own; key sequences that begin with Esc are allowed.
  caller.Send(typed + "\x1b");
  ASSERT_TRUE(caller.WaitFor("Save This Message? (Y/n)")) << caller.Received();
  // The answer is a single key without Enter.
  caller.Send(answer);
  // Expects the menu straight after the answer. A sysop is first asked which screen to replace, so
  // the sysop test spells out these steps instead of calling this helper.
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
}

TEST(DoorCall, AMessageReachesTheWallTheBulletinsAndTheNextCaller) {
  Node node;
  MakeCallerNode(node);
  {
    // The relative name is resolved in the node, where the door runs; the door adds the extensions
    // and writes BULL.ANS and BULL.ASC there.
    Caller caller(node, {"BULL"});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    WriteMessage(caller, "12", "Hello wall\rsecond line\r\r\r\r\rseventh line");
    ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
    const RunResult r = caller.End();
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  const std::string board = ReadFile(node / "door/Q-Rolv.dat");
  // Has to stop the test on failure, because BoardColour below reads without a length check. The
  // size is 28 * 256 for the lines, 4 * 2 for the colours, and 4 * 256 each for headers and
  // authors.
  ASSERT_EQ(board.size(), 9224u);
  EXPECT_EQ(BoardAuthor(board, 1), "Test Caller");
  EXPECT_EQ(BoardHeader(board, 1), "Test Caller of Testville said:");
  EXPECT_EQ(BoardColour(board, 1), 12);
  const std::vector<std::string> lines{"Hello wall", "second line", "", "", "", "", "seventh line"};
  for (int l = 1; l <= 7; ++l) EXPECT_EQ(BoardLine(board, 1, l), lines[static_cast<std::size_t>(l - 1)]) << l;

  const std::string ans = ReadFile(node / "BULL.ANS");
  EXPECT_NE(ans.find("\x1b[1;31m\x1b[3;15HTest Caller of Testville said:\r\n\x1b[5;10HHello wall\r\n"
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
  // Read only after End(), when the door has finished and its log entries are written.
  EXPECT_NE(ReadFile(node / "RA.LOG").find("VESKO: User is reading current messages\r\n"), std::string::npos);
}

TEST(DoorCall, TheSysopChoosesTheScreenToReplace) {
  Node node;
  // The sysop's name is given in capitals and the caller's in mixed case, so the door must ignore
  // letter case to recognise the sysop.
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
  // The wall was empty before, so an empty screen 1 shows that the message went straight to screen
  // 3 and not to the top as well.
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
  // Esc leaves the menu just as Q does.
  ASSERT_TRUE(caller.Press("\x1b", kExitScreenRule)) << caller.Received();
  EXPECT_EQ(caller.End().exitCode, 0);
  const std::string board = ReadFile(node / "door/Q-Rolv.dat");
  EXPECT_EQ(BoardLine(board, 1, 1), "firstX");
  // The cursor passed over this line on its way down without a key being typed there, so its text
  // must survive.
  EXPECT_EQ(BoardLine(board, 1, 2), "second");
  // Traced: two Ctrl-Lefts from the end of "three words here" reach "words", and Y goes in before
  // it; Home adds h in front, End adds Z behind. Two Lefts then step over Z and the last e, and
  // Delete removes that e, which gives "herZ".
  EXPECT_EQ(BoardLine(board, 1, 3), "hthree Ywords herZ");
  EXPECT_EQ(BoardColour(board, 1), 3);
}

// A typing mistake corrected with Backspace as either kind of terminal sends it, and the
// editing keys of an xterm-like terminal (Ctrl-arrows, Right, Delete, End, Home).
TEST(DoorCall, TheCallerCorrectsTypingWithTheKeysOfTheirTerminal) {
  struct Case { const char* terminal; std::string typed; std::string line; };
  // The xterm row traced: two Ctrl-Lefts go to the start of "tow", Right steps over t, Delete
  // removes o and leaves "tw words", Right steps over w and o is inserted, giving "two words". End
  // adds the exclamation mark and Home puts > in front, this time in the ESC O form of the key.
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
  // 0 and 16 lie just outside the accepted range of 1 to 15. Letters are dropped from the answer,
  // so "x" leaves as little as a bare Enter does.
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
  // Enter takes the capital letter of the question, Y; the colour read from the board below
  // confirms that the message was saved.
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
  // A fresh node has no wall file and the door creates none by merely running, so its absence
  // proves that nothing was saved.
  EXPECT_FALSE(testsupport::FileExists(node / "door/Q-Rolv.dat"));
  EXPECT_FALSE(testsupport::FileExists(node / "BULL.ANS"));
}

TEST(DoorMenu, QuitKeysEndThroughTheExitScreen) {
  for (const char* key : {"Q", "q", "\x1b"}) {
    // PrintToString makes the Esc key readable in a failure message.
    SCOPED_TRACE(testing::PrintToString(key));
    Node node;
    MakeCallerNode(node);
    Caller caller(node, {"BULL"});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd));
    ASSERT_TRUE(caller.Press(key, kExitScreenRule)) << caller.Received();
    // The mark is taken once the rule has arrived, so Since(at) searches only what follows it, the
    // closing part of the exit screen.
    const std::size_t at = caller.Mark();
    const RunResult r = caller.End();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string rest = caller.Since(at);
    EXPECT_NE(rest.find("\xBB\r\n" + std::string(67, ' ') + std::string(5, '\xC4') + "\xCD\xCD\xBC\r\n"),
              std::string::npos);
    const std::string log = ReadFile(node / "RA.LOG");
    EXPECT_NE(log.find("VESKO: Tamrick Software ROLV was started\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("VESKO: Thank you for using Tamrick Software ROLV v1.10\xE2\r\n"), std::string::npos) << log;
  }
}

TEST(DoorMenu, AKeyTypedWhileTheMenuIsSentChoosesNothing) {
  Node node;
  MakeCallerNode(node);
  Caller caller(node, {"BULL"});
  caller.Send("W");  // before the door has even started: it waits for the menu's end
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
  ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
  EXPECT_EQ(caller.End().exitCode, 0);
  // Had the early W been kept, the door would have opened the colour question instead of waiting
  // at the menu for Q.
  EXPECT_EQ(caller.Received().find("Which Color"), std::string::npos);
}

TEST(DoorMenu, LogOffSaysGoodbyeAndHangsUp) {
  Node node;
  MakeCallerNode(node);
  Caller caller(node, {"BULL"});
  ASSERT_TRUE(caller.WaitFor(kMenuEnd));
  ASSERT_TRUE(caller.Press("!", "Thanks for calling!")) << caller.Received();
  // The door hangs up: the caller's line reaches its end.  The next key wait notices the
  // carrier gone; failing that, the BBS ends the door as it does after every hang-up.
  EXPECT_TRUE(caller.HungUp()) << caller.Received();
  caller.TerminateUnlessEndedWithin(10);
  const RunResult r = caller.End();
  // Success is expected whichever way the door ended, by noticing the lost carrier itself or
  // through SIGTERM.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string log = ReadFile(node / "RA.LOG");
  const std::size_t off = log.find("VESKO: Normal User LogOff by using the LogOff option of VESKO\r\n");
  ASSERT_NE(off, std::string::npos) << log;
  // The search starts at the log-off entry, so the farewell must come after it in the log.
  EXPECT_NE(log.find("VESKO: Thank you for using Tamrick Software ROLV v1.10\xE2\r\n", off), std::string::npos);
  EXPECT_EQ(caller.Received().find(kExitScreenRule), std::string::npos);
}

TEST(DoorStart, TheTwitListRefusesNamesInAnyLetterCase) {
  // A name counts only as a whole line: letter case is ignored, but the trailing space in the
  // second list makes it a different name. An empty list refuses nobody.
  struct Case { const char* list; bool refused; };
  for (const Case& c : {Case{"Someone Else\r\ntest CALLER\r\n", true}, Case{"Test Caller \r\n", false},
                        Case{"", false}}) {
    SCOPED_TRACE(testing::PrintToString(c.list));
    Node node;
    MakeCallerNode(node);
    WriteFile(node / "door/TWIT.CTL", c.list);
    Caller caller(node, {"BULL"});
    if (c.refused) {
      ASSERT_TRUE(caller.WaitFor("Runtime error 217 at 0000:0033.\r\n")) << caller.Received();
    } else {
      ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
      ASSERT_TRUE(caller.Press("Q", kExitScreenRule));
    }
    const RunResult r = caller.End();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string log = ReadFile(node / "RA.LOG");
    // Comparing the two truth values checks both directions at once: the entry must be there for a
    // refused caller and must be missing for an admitted one.
    EXPECT_EQ(log.find("VESKO: User is in the twit.ctl file, gave a fake runtime error!\r\n") != std::string::npos,
              c.refused) << log;
    EXPECT_EQ(caller.Received().find(kExitScreenRule) == std::string::npos, c.refused);
    EXPECT_EQ(caller.Received().find(kMenuEnd) == std::string::npos, c.refused);
  }
}

TEST(DoorStart, WithoutAParameterTheSysopIsToldAndTheDoorEnds) {
  Node node;
  MakeCallerNode(node, {"--ansi", "--sysop", "Jane Sysop"});
  Caller caller(node, {});
  ASSERT_TRUE(caller.WaitFor("\xFE Your SysOp (Jane Sysop) did not install this door correctly....\r\n"
                             "\xFE Please notify him about this so he can solve this little problem...\r\n"
                             "\r\nPress (Enter) to continue\r\n"))
      << caller.Received();
  // The pause asks for Enter, but another key ends it too.
  caller.Send("x");
  ASSERT_TRUE(caller.WaitFor(kExitScreenRule)) << caller.Received();
  const RunResult r = caller.End();
  EXPECT_EQ(r.exitCode, testsupport::documented_exit::kUsage);
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("VESKO: We need a Parameter (Path+name of the output ansi/ascii file!)\r\n"), std::string::npos);
  EXPECT_EQ(caller.Received().find(kMenuEnd), std::string::npos);
}

TEST(DoorStart, HelpAndVersionTouchNoFile) {
  Node node;
  MakeCallerNode(node);
  const std::string before = ReadFile(node / "EXITINFO.BBS");
  for (const char* arg : {"--help", "-h", "--version"}) {
    // No caller's line is set up here: these arguments have to be answered before the door needs
    // one.
    RunOptions o;
    o.dir = node.path();
    const RunResult r = testsupport::Run({node.doorProgram(), arg}, o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("parlosign"), std::string::npos) << r.output;
  }
  EXPECT_EQ(ReadFile(node / "EXITINFO.BBS"), before);
  // An ordinary start leaves an entry in this log, so a missing log shows that the door stopped
  // before its start-up.
  EXPECT_FALSE(testsupport::FileExists(node / "RA.LOG"));
}

// The menu in the form that suits each caller's terminal, from the node's own forms.
TEST(DoorDisplay, EachTerminalGetsItsFormOfTheMenu) {
  struct Case { const char* what; std::vector<std::string> options; bool rip; const char* form; };
  // The order of preference shows in the mixed rows: AVATAR wins over ANSI, and RIP wins although
  // the caller also has ANSI.
  const Case cases[] = {
      {"ANSI", {"--ansi"}, false, "ANS"},
      {"AVATAR", {"--avatar"}, false, "AVT"},
      {"AVATAR and ANSI", {"--avatar", "--ansi"}, false, "AVT"},
      {"plain", {}, false, "ASC"},
      {"RIP", {"--ansi"}, true, "RIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    MakeCallerNode(node, c.options);
    // All the forms are present in every case, each naming itself in its text, so the text
    // received tells which file the door picked.
    for (const char* form : {"ANS", "AVT", "ASC"}) {
      WriteFile(node / (std::string("door/ROLV_Mnu.") + form), std::string("menu form ") + form + "\r\nPick: ");
    }
    // RIP forms are looked for only in the language's text path: the node's directory here.
    WriteFile(node / "ROLV_Mnu.RIP", "menu form RIP\r\nPick: ");
    if (c.rip) {
      std::string info = ReadFile(node / "EXITINFO.BBS");
      // RIP is switched on by changing one byte in place, as the other options come from the
      // node's maker; the file must keep its length.
      info[2276] = 1;
      WriteFile(node / "EXITINFO.BBS", info);
    }
    Caller caller(node, {"BULL"});
    ASSERT_TRUE(caller.WaitFor("Pick: ")) << caller.Received();
    EXPECT_NE(caller.Received().find(std::string("menu form ") + c.form), std::string::npos) << caller.Received();
    ASSERT_TRUE(caller.Press("Q", kExitScreenRule));
    EXPECT_EQ(caller.End().exitCode, 0);
  }
}

TEST(DoorWall, TwoCallersOnTwoNodesSavingAtOnceBothKeepTheirMessages) {
  // Both nodes run the one door directory of the first, so they share its wall.
  Node first, second;
  MakeCallerNode(first, {"--ansi", "--name", "Ann Able", "--node", "1"});
  MakeCallerNode(second, {"--ansi", "--name", "Bob Baker", "--node", "2"});
  Caller ann(first, {first / "WALL"});
  // Bob's door runs in his own node, with his own caller data, but uses the first node's binary
  // and bulletin path.
  Caller bob(second, {first / "WALL"}, first.doorProgram());
  // Both callers are brought into the editor before either one saves, so each door was started
  // while the wall did not yet hold the other's message.
  for (Caller* c : {&ann, &bob}) {
    ASSERT_TRUE(c->WaitFor(kMenuEnd)) << c->Received();
    ASSERT_TRUE(c->Press("W", "Which Color do you want to use for your message? "));
    c->Send("4\r");
    ASSERT_TRUE(c->WaitFor("Press Escape to stop editing."));
  }
  ann.Send("from Ann\x1b");
  bob.Send("from Bob\x1b");
  ASSERT_TRUE(ann.WaitFor("Save This Message? (Y/n)"));
  ASSERT_TRUE(bob.WaitFor("Save This Message? (Y/n)"));
  // The two answers go out back to back, without waiting for the first save, so that the saves can
  // overlap.
  ann.Send("Y");
  bob.Send("Y");
  for (Caller* c : {&ann, &bob}) {
    ASSERT_TRUE(c->WaitFor(kMenuEnd)) << c->Received();
    ASSERT_TRUE(c->Press("Q", kExitScreenRule));
    EXPECT_EQ(c->End().exitCode, 0);
  }
  const std::string board = ReadFile(first / "door/Q-Rolv.dat");
  // Either save may come first, so both orders pass. If one save had overwritten the other, one
  // author would be missing.
  const std::string authors = BoardAuthor(board, 1) + "+" + BoardAuthor(board, 2);
  EXPECT_TRUE(authors == "Ann Able+Bob Baker" || authors == "Bob Baker+Ann Able") << authors;
  // Whichever door wrote the bulletin last must have included the message that the other had just
  // saved.
  const std::string asc = ReadFile(first / "WALL.ASC");
  EXPECT_NE(asc.find("from Ann"), std::string::npos);
  EXPECT_NE(asc.find("from Bob"), std::string::npos);
}

constexpr char kNotOpen[] = "Sorry, the message wall is not open right now; the sysop has been told.";
constexpr char kEmptyWall[] = "The wall is still empty: nobody has left a message yet.";

// The files a save writes must be writable before the caller types: a fault ends the door
// before its menu, named with its path and remedy in the log and on standard error (nobody
// watches this door), with the set-up exit code.
TEST(DoorStart, ASetUpThatCannotKeepAMessageEndsBeforeTheMenu) {
  struct Case {
    const char* what;
    std::string bulletin;  // below the node
    bool asNobody;         // the BBS's user does not own the door directory
    std::vector<std::string> fault;  // pieces of the line, in order
  };
  const Case cases[] = {
      {"the wall's directory belongs to another user", "WALL", true,
       {"Set-up: cannot write the wall ", "/door/Q-Rolv.dat (Permission denied): let the user nobody write to ",
        "/door."}},
      {"the bulletin's directory does not exist", "text/WALL", false,
       {"Set-up: cannot write the bulletin ", "/text/WALL.ANS (the directory ", "/text does not exist): create it"}},
      {"the bulletin is a FIFO", "WALL", false,
       {"Set-up: cannot write the bulletin ", "/WALL.ASC (it is not a regular file): remove it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node{testsupport::ShortPaths{}};  // the log line, which holds the path twice, is cut at 255
    MakeCallerNode(node);
    std::string program;
    std::vector<std::string> args;
    if (c.asNobody) {
      // The case needs a second user and a tool to switch to it, so it is skipped where either is
      // missing.
      if (access("/usr/bin/setpriv", X_OK) != 0 || getpwnam("nobody") == nullptr) GTEST_SKIP() << "no setpriv or nobody";
      // The node is the BBS's, the door directory root's, as a package installs it.
      std::filesystem::permissions(node.path(), std::filesystem::perms::all);
      // The iterator does not descend and only regular files are opened up, so the door directory
      // keeps its owner and permissions; that is the fault this case needs.
      for (const auto& entry : std::filesystem::directory_iterator(node.path())) {
        if (entry.is_regular_file()) std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
      }
      program = "/usr/bin/setpriv";
      // setpriv replaces itself with the door, so the process and the inherited line stay the
      // same. Dropping the supplementary groups keeps a group's rights from letting the door write
      // after all.
      args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", node.doorProgram()};
    }
    if (std::string(c.what) == "the bulletin is a FIFO") {
      ASSERT_EQ(mkfifo((node / "WALL.ASC").c_str(), 0666), 0);
    }
    args.push_back(node / c.bulletin);
    Caller caller(node, args, program);
    ASSERT_TRUE(caller.WaitFor(kNotOpen)) << caller.Received();
    const RunResult r = caller.End();
    EXPECT_EQ(r.exitCode, testsupport::documented_exit::kSetUp) << r.output;
    EXPECT_EQ(caller.Received().find(kMenuEnd), std::string::npos);
    const std::string log = ReadFile(node / "RA.LOG");
    // The first search includes the program's prefix, so a match starts at the beginning of the
    // message. Each later piece is searched from the previous match onwards, which enforces their
    // order, and npos once reached is kept to the end.
    std::size_t inOutput = r.output.find("parlosign: " + c.fault[0]);
    std::size_t inLog = log.find("VESKO: " + c.fault[0]);
    for (const std::string& piece : c.fault) {
      inOutput = inOutput == std::string::npos ? inOutput : r.output.find(piece, inOutput);
      inLog = inLog == std::string::npos ? inLog : log.find(piece, inLog);
    }
    EXPECT_NE(inOutput, std::string::npos) << r.output;
    EXPECT_NE(inLog, std::string::npos) << log;
    // The wall must not be left behind by the check itself, even where its directory could be
    // written.
    EXPECT_FALSE(testsupport::FileExists(node / "door/Q-Rolv.dat"));
  }
}

// R shows the bulletin that a save wrote under a path without extension, in the form that
// suits the caller; before the first save it says that the wall is empty.
TEST(DoorDisplay, RShowsTheBulletinWrittenUnderAPath) {
  struct Case { const char* what; std::vector<std::string> options; std::string form; };
  // Colour 10 is 8 + 2, bright green, which ANSI writes as 1;32. The plain form has no
  // positioning, so there the header is indented by ten spaces.
  const Case cases[] = {
      {"ANSI", {"--ansi"}, "\x1b[1;32m\x1b[3;15HTest Caller of Testville said:"},
      {"plain", {}, "          Test Caller of Testville said:\r\n\r\n          on the wall\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    MakeCallerNode(node, c.options);
    // The directory has to exist before the start, or the door would end with a set-up error.
    testsupport::MakeDirectory(node / "text");
    Caller caller(node, {node / "text/wall"});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("R", kEmptyWall)) << caller.Received();
    ASSERT_TRUE(caller.WaitFor("Press (Enter) to continue")) << caller.Received();
    ASSERT_TRUE(caller.Press("\r", kMenuEnd)) << caller.Received();
    WriteMessage(caller, "10", "on the wall");
    ASSERT_TRUE(caller.Press("R", "Test Caller of Testville said:")) << caller.Received();
    ASSERT_TRUE(caller.WaitFor("Press (Enter) to continue")) << caller.Received();
    EXPECT_NE(caller.Received().find(c.form), std::string::npos) << caller.Received();
    ASSERT_TRUE(caller.Press("\r", kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
    // The door was given "text/wall": the file name is turned into capitals, the directory keeps
    // its letter case.
    EXPECT_TRUE(testsupport::FileExists(node / "text/WALL.ANS"));
    // Equal first and last positions mean that the text occurred a single time, so R after the
    // save showed the bulletin.
    EXPECT_EQ(caller.Received().find(kEmptyWall), caller.Received().rfind(kEmptyWall)) << "once, before the save";
  }
}

// Without its menu file the door shows a plain menu of the same keys, and logs once where it
// looked for the file.
TEST(DoorMenu, AMissingMenuFileGivesTheBuiltInMenu) {
  Node node;
  MakeCallerNode(node);
  // Every form a caller could fall back on is removed; with one left, the door would show that
  // file instead.
  for (const char* form : {"ANS", "AVT", "ASC"}) std::filesystem::remove(node / (std::string("door/ROLV_Mnu.") + form));
  Caller caller(node, {"BULL"});
  ASSERT_TRUE(caller.WaitFor("[R]  Read the messages on the wall")) << caller.Received();
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
  ASSERT_TRUE(caller.Press("W", "Which Color do you want to use for your message? ")) << caller.Received();
  caller.Send("9\r");
  ASSERT_TRUE(caller.WaitFor("Press Escape to stop editing.")) << caller.Received();
  // Esc ends the editing and n declines the save, both in one send, so the editor has to take the
  // Esc as a key of its own although a letter follows directly.
  caller.Send("\x1bn");
  ASSERT_TRUE(caller.WaitFor("[Q]  Quit back to the BBS")) << caller.Received();
  ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
  EXPECT_EQ(caller.End().exitCode, 0);
  const std::string log = ReadFile(node / "RA.LOG");
  const std::string line = "VESKO: No menu file ROLV_Mnu was found, so the built-in menu is shown; looked for:\r\n";
  const std::size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  // The built-in menu has been shown twice by now, before and after the editor, which is what
  // makes a single entry meaningful.
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once";
  EXPECT_NE(log.find("VESKO:   " + node.doorDir() + "/ROLV_Mnu.ANS\r\n", at), std::string::npos) << log;
  EXPECT_NE(log.find("VESKO:   " + node.doorDir() + "/ROLV_Mnu.ASC\r\n", at), std::string::npos) << log;
}

// A FIFO put in a bulletin's place after start-up: the save is refused before the wall is
// locked, the message is kept for the sysop, and another node's save into the same wall
// goes through.
TEST(DoorWall, AFifoAsTheBulletinRefusesTheSaveAndKeepsTheWallFree) {
  // Short paths: the log line of the refused save holds the path twice and is cut at 255.
  Node first{testsupport::ShortPaths{}}, second;
  MakeCallerNode(first, {"--ansi", "--name", "Ann Able", "--node", "1"});
  MakeCallerNode(second, {"--ansi", "--name", "Bob Baker", "--node", "2"});
  Caller ann(first, {first / "PIPED"});
  ASSERT_TRUE(ann.WaitFor(kMenuEnd)) << ann.Received();
  // Created only after the menu has appeared, because a FIFO found at start-up would end the door
  // before it.
  ASSERT_EQ(mkfifo((first / "PIPED.ANS").c_str(), 0666), 0);
  ASSERT_TRUE(ann.Press("W", "Which Color do you want to use for your message? "));
  ann.Send("4\r");
  ASSERT_TRUE(ann.WaitFor("Press Escape to stop editing."));
  ann.Send("from Ann\x1bY");
  ASSERT_TRUE(ann.WaitFor("Sorry, your message could not be put on the wall: it was kept for the sysop.")) << ann.Received();
  ASSERT_TRUE(ann.WaitFor("Press (Enter) to continue")) << ann.Received();
  ASSERT_TRUE(ann.Press("\r", kMenuEnd)) << ann.Received();
  // R does not wait on the FIFO either.
  ASSERT_TRUE(ann.Press("R", kEmptyWall)) << ann.Received();
  ASSERT_TRUE(ann.Press("\r", kMenuEnd)) << ann.Received();

  // Bob names another bulletin, which is writable, but runs from the same door directory and so
  // saves into the same wall. Ann's door is still running at her menu, so a lock it had kept would
  // stop him.
  Caller bob(second, {first / "WALL"}, first.doorProgram());
  ASSERT_TRUE(bob.WaitFor(kMenuEnd)) << bob.Received();
  WriteMessage(bob, "4", "from Bob");
  for (Caller* c : {&ann, &bob}) {
    ASSERT_TRUE(c->Press("Q", kExitScreenRule));
    EXPECT_EQ(c->End().exitCode, 0);
  }
  const std::string board = ReadFile(first / "door/Q-Rolv.dat");
  EXPECT_EQ(BoardAuthor(board, 1), "Bob Baker");
  // Searches the whole file, so the refused message may not be left on any screen.
  EXPECT_EQ(board.find("from Ann"), std::string::npos);
  EXPECT_NE(ReadFile(first / "WALL.ASC").find("from Bob"), std::string::npos);
  const std::string log = ReadFile(first / "RA.LOG");
  EXPECT_NE(log.find("VESKO: Not saved: the bulletin " + first.path() + "/PIPED.ANS cannot be written (it is not a "
                     "regular file); Ann Able's message is kept in " + first.path() + "/UNSAVED.TXT\r\n"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("Ann Able left a note!"), std::string::npos) << log;
  EXPECT_NE(log.find("Display file " + first.path() + "/PIPED.ANS is not a regular file; not shown\r\n"),
            std::string::npos) << log;
  // The kept copy holds the header as well as the text, so the sysop can tell whose message it is.
  EXPECT_NE(ReadFile(first / "UNSAVED.TXT").find("Ann Able of Testville said:\r\nfrom Ann\r\n"), std::string::npos);
}

// A door killed between the wall's replacement and the bulletins' leaves them behind the
// wall; the next start writes them again from the wall, and leaves bulletins in step alone.
TEST(DoorWall, BulletinsBehindTheWallAreWrittenAtTheNextStart) {
  struct Case { const char* what; bool present; bool older; bool rewritten; };
  const Case cases[] = {
      {"missing", false, false, true},
      {"older than the wall", true, true, true},
      {"in step", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    MakeCallerNode(node);
    // The wall is made by a tool and not by a door, so no bulletins are written with it.
    const auto made = testsupport::RunRanode({"board", "make", node / "door/Q-Rolv.dat", "--screen", "1",
                                             "--author", "Wall Writer", "--colour", "11", "--line", "on the wall"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (const char* name : {"BULL.ANS", "BULL.ASC"}) {
      if (!c.present) continue;
      // A recognisable old text tells a bulletin that was left alone from one that was written
      // again.
      WriteFile(node / name, "the save before\r\n");
      const auto wallTime = std::filesystem::last_write_time(node / "door/Q-Rolv.dat");
      // The times are set relative to the wall's own, a full minute to either side, so neither the
      // speed of the test nor the file system's time resolution decides the case.
      std::filesystem::last_write_time(node / name, wallTime + std::chrono::seconds(c.older ? -60 : 60));
    }
    Caller caller(node, {"BULL"});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
    const std::string ans = ReadFile(node / "BULL.ANS");
    const std::string asc = ReadFile(node / "BULL.ASC");
    // Colour 11 is 8 + 3, bright cyan, which ANSI writes as 1;36. The comparison with c.rewritten
    // also checks that a bulletin in step does not get the wall's text.
    EXPECT_EQ(ans.find("\x1b[1;36m\x1b[3;15HWall Writer of Testville said:\r\n\x1b[5;10Hon the wall\r\n") !=
                  std::string::npos, c.rewritten) << ans;
    EXPECT_EQ(asc.find("          Wall Writer of Testville said:\r\n\r\n          on the wall\r\n") != std::string::npos,
              c.rewritten) << asc;
    EXPECT_EQ(ans == "the save before\r\n", !c.rewritten);
    EXPECT_EQ(ReadFile(node / "RA.LOG").find("VESKO: The bulletin was behind the wall") != std::string::npos, c.rewritten);
  }
}

}  // namespace

namespace {

// A door that nobody watches (no terminal, standard error a pipe) says on standard error why
// it ended.
TEST(DoorStart, EndingMessagesAlsoReachStandardError) {
  struct Case { const char* what; std::vector<std::string> options; const char* setup; std::string line; };
  const Case cases[] = {
      {"no BBS", {}, "no config", "parlosign: No BBS system detected: no CONFIG.RA in "},
      {"the line does not open", {"--speed", "38400", "--com", "2"}, "",
       "parlosign: Unable to initialize fossil driver!! The caller's line cannot be used: FOSSIL_COM2 ("},
      {"a run-time error", {}, "unreadable useron", "parlosign: Runtime error 100 at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    // Built directly from the case's options, without the usual speed, port and name, so the first
    // and last cases have no caller's line to open.
    testsupport::MakeNode(node, c.options);
    if (std::string(c.setup) == "no config") std::filesystem::remove(node / "CONFIG.RA");
    if (std::string(c.setup) == "unreadable useron") {
      std::filesystem::remove(node / "USERON.BBS");
      // The link can be opened, but reading from its start fails because nothing is mapped at
      // address 0. Removing read permission would not do the same when the tests run as root.
      ASSERT_EQ(symlink("/proc/self/mem", (node / "USERON.BBS").c_str()), 0);
    }
    RunOptions o;
    o.dir = node.path();
    // Names a path that does not exist; it matters only to the case that selects port 2.
    o.env = {"FOSSIL_COM2=" + node / "nothing"};
    // A variable RA from the machine that runs the tests must not influence where the door looks
    // for its BBS.
    o.unsetEnv = {"RA"};
    const RunResult r = testsupport::Run({node.doorProgram(), "BULL"}, o);
    EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
  }
}

}  // namespace
