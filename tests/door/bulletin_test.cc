#include "door/bulletin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "door/sysop_question.h"
#include "kit/session/bbs_files.h"
#include "platform/program.h"
#include "support/node.h"
#include "support/question_io.h"
#include "support/test_names.h"

namespace door {
namespace {

using namespace testsupport::names;

// The expected files, put together piece by piece from the rules for the bulletin, apart
// from the door's own code.
const std::string ESC = "\x1b";
const std::string CRLF = "\r\n";
std::string Times(int n, const std::string& piece) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}
const std::string H = "\xC4";  // single horizontal line
const std::string D = "\xCD";  // double horizontal line

struct Screen {
  std::string header;
  std::int16_t colour;
  std::vector<std::string> lines;  // seven
};

// Each colour names the black background as well.
const std::map<int, std::string> kColour = {
    {0, ESC + "[0;30;40m"},  {1, ESC + "[0;34;40m"},  {2, ESC + "[0;32;40m"},  {3, ESC + "[0;36;40m"},
    {4, ESC + "[0;31;40m"},  {5, ESC + "[0;35;40m"},  {6, ESC + "[0;33;40m"},  {7, ESC + "[0;37;40m"},
    {8, ESC + "[1;30;40m"},  {9, ESC + "[1;34;40m"},  {10, ESC + "[1;32;40m"},  {11, ESC + "[1;36;40m"},
    {12, ESC + "[1;31;40m"},  {13, ESC + "[1;35;40m"},  {14, ESC + "[1;33;40m"},  {15, ESC + "[1;37;40m"}};
// A number outside 0 to 15 gives no sequence at all, so the text keeps the colour in force. With
// 16 on screen 1 that is the bright cyan in which R(1) ends; with -1 on screen 2 it is the bright
// cyan in which M ends.
std::string ColourOf(int c) { return kColour.count(c) ? kColour.at(c) : ""; }

std::string FirstTitle() {
  return "\xFE" + Times(13, H) + Times(6, D) + "Tamrick Software Parlosign" + Times(6, D) +
         Times(13, H) + "\xFE";
}
// The right-hand rule is three longer than the left one. The title text is the door's own
// constant, so a changed wording passes here, while a changed frame does not.
std::string SecondTitle() {
  return "\xFE" + Times(17, H) + Times(6, D) + kSecondPageTitle + Times(6, D) + Times(20, H) +
         "\xFE";
}

std::string R(int d) {
  return ESC + "[0;1;36;40m" + H + ESC + "[0;36;40m" + H + ESC + "[1;34;40m" + H + ESC +
         "[0;34;40m" + Times(36, H) + ESC + "[1;37;40m" + std::to_string(d) + ESC + "[0;34;40m" +
         Times(36, H) + ESC + "[1m" + H + ESC + "[0;36;40m" + H + ESC + "[1m" + H + CRLF;
}
std::string M() {
  return ESC + "[12;1H" + ESC + "[36;40m" + D + ESC + "[0;36;40m" + D + ESC + "[1;34;40m" + D +
         ESC + "[0;34;40m" + Times(73, D) + ESC + "[1m" + D + ESC + "[0;36;40m" + D + ESC + "[1m" + D +
         CRLF;
}
std::string Head(const std::string& title) {
  return ESC + "[40m" + ESC + "[2J" + ESC + "[H" + ESC + "[0;1;34;40m" + title + CRLF;
}
std::string Upper(const Screen& s) {
  std::string out = ColourOf(s.colour) + ESC + "[3;15H" + s.header + CRLF;
  for (int l = 1; l <= 7; ++l) {
    out += ESC + "[" + std::to_string(4 + l) + ";10H" + s.lines[l - 1] + CRLF;
  }
  return out;
}
std::string Lower(const Screen& s) {
  std::string out = ColourOf(s.colour) + ESC + "[13;15H" + s.header + CRLF;
  for (int l = 1; l <= 7; ++l) {
    out += ESC + "[" + std::to_string(14 + l) + ";10H" + s.lines[l - 1] + CRLF;
  }
  return out;
}
// The art form ends its pages with nothing.
std::string Foot(bool art) {
  return art ? "" : ESC + "[23;25H" + ESC + "[34;40mPress (Enter) to continue\x01\x0C" + CRLF;
}

std::string ExpectedAns(const std::vector<Screen>& w, bool four, bool art) {
  std::string out = Head(FirstTitle()) + R(1) + Upper(w[0]) + M() + Lower(w[1]) + R(2) + Foot(art);
  if (four) out += Head(SecondTitle()) + R(3) + Upper(w[2]) + M() + Lower(w[3]) + R(4) + Foot(art);
  return out;
}

std::string ExpectedAsc(const std::vector<Screen>& w, bool four, bool art) {
  std::vector<std::string> lines;
  auto page = [&](const std::string& title, int first) {
    lines.push_back(title);
    lines.push_back(Times(39, H) + std::to_string(first) + Times(39, H));
    for (int s = first; s <= first + 1; ++s) {
      lines.push_back("          " + w[s - 1].header);
      lines.push_back("");
      for (const auto& line : w[s - 1].lines) lines.push_back("          " + line);
      if (s == first) lines.push_back(Times(79, D));
    }
    lines.push_back(Times(39, H) + std::to_string(first + 1) + Times(39, H));
    if (!art) lines.push_back(std::string(24, ' ') + "Press (Enter) to continue\x01\x0C");
  };
  page(FirstTitle(), 1);
  if (four) page(SecondTitle(), 3);
  std::string out;
  for (const auto& line : lines) out += line + CRLF;
  return out;
}

// Equal bytes, or where they part.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // Shows 40 bytes starting 20 before the difference: at byte 50 that is bytes 30 to 69, at byte 5
  // it is bytes 0 to 39. The start cannot lie past the end of either string, even when one is a
  // prefix of the other, so substr does not throw.
  auto window = [at](const std::string& s) {
    const std::size_t from = at < 20 ? 0 : at - 20;
    return ::testing::PrintToString(s.substr(from, 40));
  };
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << at << ":\n  actual   "
                                       << window(actual) << "\n  expected " << window(expected);
}

// Four screens that differ in every field; line texts of up to 60 characters, code page 437.
std::vector<Screen> FourScreens(const std::vector<std::int16_t>& colours) {
  std::vector<Screen> w;
  for (int s = 1; s <= 4; ++s) {
    Screen screen{"Caller " + std::to_string(s) + " of Town " + std::to_string(s) + " said:",
                  colours[static_cast<std::size_t>(s - 1)], {}};
    for (int l = 1; l <= 7; ++l) {
      screen.lines.push_back("screen " + std::to_string(s) + " line " + std::to_string(l));
    }
    w.push_back(screen);
  }
  // Edge cases for the writer: an empty line in the middle, a line of the full 60 characters,
  // bytes above 0x7F with a control byte, and an empty last line. The one on screen 4 reaches a
  // file only when four screens are written.
  w[0].lines[1] = "";
  w[0].lines[2] = std::string(60, 'x');
  w[1].lines[3] = "caf\x82 \xFE \x01";
  w[3].lines[6] = "";
  return w;
}

// The board counts screens and lines from 1, the vectors from 0. The author is set for
// completeness; the expected files show only the header.
MessageBoard BoardOf(const std::vector<Screen>& w) {
  MessageBoard board;
  for (int s = 1; s <= 4; ++s) {
    const Screen& screen = w[static_cast<std::size_t>(s - 1)];
    board.Set(MessageBoard::Header(s), screen.header);
    board.Set(MessageBoard::Author(s), "Caller " + std::to_string(s));
    board.Set(MessageBoard::Colour(s), screen.colour);
    for (int l = 1; l <= 7; ++l) {
      board.Set(MessageBoard::Line(s, l), screen.lines[static_cast<std::size_t>(l - 1)]);
    }
  }
  return board;
}

// A set, because a directory is listed in no fixed order. Comparing whole sets also catches a
// stray file left beside the bulletins.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class BulletinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::session.ProgramDir = program.path() + "/";
    kit::session.exitInfo.Set(kit::ExitInfoRecord::location, "Here");
    questionIo = &silent;
  }

  testsupport::SilentSysop silent;
  // Short paths: a failed save's log line names them and is cut at 255 characters.
  TempDir program{testsupport::ShortPaths{}};  // the door's directory, with the board file
  TempDir out{testsupport::ShortPaths{}};      // where the bulletin goes
};

TEST_F(BulletinTest, FilesByteForByte) {
  struct Case {
    const char* what;
    std::string second, third;
    bool boardLoaded;
    std::vector<std::int16_t> colours;
    bool ansiFour, asciiFour;
    bool art = false;
  };
  for (const Case& c : {
           Case{"two screens", "", "", true, {4, 6, 0, 9}, false, false},
           Case{"/4 in position 2", "/4", "", true, {12, 3, 0, 9}, true, true},
           Case{"/N, then /4", "/N", "/4", true, {1, 14, 8, 11}, true, true},
           Case{"/4 without a board file at start-up", "/4", "", false, {12, 3, 0, 9}, false, true},
           Case{"colours out of range keep the colour in force", "/4", "", true, {16, -1, 7, 200},
                true, true},
           Case{"art form", "", "", true, {4, 6, 0, 9}, false, false, true},
           Case{"art form, /4", "/4", "", true, {12, 3, 0, 9}, true, true, true},
       }) {
    const std::vector<Screen> screens = FourScreens(c.colours);
    wall.Board = BoardOf(screens);
    wall.BoardLoaded = c.boardLoaded;
    wall.commandLine = {out / "bull", c.second, c.third};
    wall.artBulletins = c.art;
    WriteBulletinFiles();
    EXPECT_EQ(Names(out.path()), (std::set<std::string>{"BULL.ANS", "BULL.ASC"})) << c.what;
    EXPECT_TRUE(SameBytes(ReadFile(out / "BULL.ANS"), ExpectedAns(screens, c.ansiFour, c.art))) << c.what;
    EXPECT_TRUE(SameBytes(ReadFile(out / "BULL.ASC"), ExpectedAsc(screens, c.asciiFour, c.art))) << c.what;
    // A page of the plain bulletin is 23 lines: a BBS that shows it pauses after each.  The art
    // form has no pause line.
    const std::string asc = ReadFile(out / "BULL.ASC");
    std::size_t lineEnds = 0;
    for (std::size_t at = asc.find(CRLF); at != std::string::npos; at = asc.find(CRLF, at + 2)) ++lineEnds;
    const std::size_t pages = c.asciiFour ? 2u : 1u;
    EXPECT_EQ(lineEnds, pages * (c.art ? 22u : 23u)) << c.what;
  }
}

TEST_F(BulletinTest, NamesAreParameterOneInCapitals) {
  struct Case {
    std::string parameter;  // below the output directory, or a DOS path on drive Q:
    std::set<std::string> files;  // in out/sub
  };
  for (const Case& c : {
           Case{"/sub/bull", {"BULL.ANS", "BULL.ASC"}},
           Case{"/Sub/bull.ans", {"BULL.ANS"}},
           Case{"/sub/Wall.Ans.Old", {"WALL.ANS.OLD"}},
           Case{"q:\\sub\\bull", {"BULL.ANS", "BULL.ASC"}},
       }) {
    std::filesystem::remove_all(out / "sub");
    testsupport::MakeDirectory(out / "sub");
    setenv("DOSDRIVE_Q", out.path().c_str(), 1);
    const std::vector<Screen> screens = FourScreens({1, 2, 4, 5});
    wall.Board = BoardOf(screens);
    const bool dos = c.parameter.starts_with("q:");
    wall.commandLine = {dos ? c.parameter : out.path() + c.parameter, "", ""};
    WriteBulletinFiles();
    unsetenv("DOSDRIVE_Q");
    EXPECT_EQ(Names(out / "sub"), c.files) << c.parameter;
    EXPECT_TRUE(SameBytes(ReadFile(out / ("sub/" + *c.files.begin())), ExpectedAns(screens, false, false)))
        << c.parameter;
  }
}

// Two runs with one wall per language: callers of languages 3 and 1 keep two walls in two
// files and write to the one bulletin.
TEST_F(BulletinTest, PerLanguageWallsShareTheBulletin) {
  for (int language : {3, 1}) {
    wall = WallState{};
    wall.commandLine = {out / "bull", "/N", "/4"};
    kit::session.exitInfo.Set(kit::ExitInfoRecord::languageNumber,
                              static_cast<std::uint8_t>(language));
    kit::session.exitInfo.Set(kit::ExitInfoRecord::callerName,
                              "Caller " + std::to_string(language));
    LoadBoard();
    EnteredLines lines;
    lines[0] = "hello in language " + std::to_string(language);
    WriteBulletin(lines, 10);
  }
  for (int language : {3, 1}) {
    MessageBoard board;
    ASSERT_EQ(ReadBoardFile(program / ("Q-Rolv." + std::to_string(language)), board).records, 1);
    EXPECT_EQ(board.Get(MessageBoard::Author(1)).Str(), "Caller " + std::to_string(language));
    EXPECT_EQ(board.Get(MessageBoard::Author(2)).Str(), "VESKO");
  }
  EXPECT_FALSE(testsupport::FileExists(program / "Q-Rolv.dat"));
  EXPECT_EQ(Names(out.path()),
            (std::set<std::string>{"BULL.ANS", "BULL.ASC", "BULL.atom", "BULL.html", "BULL.json"}));
  const std::string ascii = ReadFile(out / "BULL.ASC");
  EXPECT_NE(ascii.find("          Caller 1 of Here said:\r\n"), std::string::npos);
  EXPECT_NE(ascii.find("          hello in language 1\r\n"), std::string::npos);
  EXPECT_EQ(ascii.find("language 3"), std::string::npos);
  EXPECT_NE(ascii.find("          VESKO of Quellmoor said:\r\n"), std::string::npos);
  // Neither run found a board file at start-up: a two-screen .ANS, a four-screen .ASC.
  EXPECT_EQ(ReadFile(out / "BULL.ANS").find(SecondTitle()), std::string::npos);
  EXPECT_NE(ascii.find(SecondTitle()), std::string::npos);
}

// A save that cannot be made keeps the caller's message in the start directory.  A bulletin
// that cannot be written refuses the save before the wall is touched, and never waits on a
// FIFO; a wall that cannot be written ends the run with its run-time error.
TEST_F(BulletinTest, ASaveThatCannotBeMadeKeepsTheMessage) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int exitCode;  // -1: the save returns to the menu
    bool boardWritten;
  };
  const Case cases[] = {
      {"bulletin directory missing", [&] { wall.commandLine = {out / "missing/bull", "", ""}; }, -1, false},
      {"bulletin is a FIFO", [&] { ASSERT_EQ(mkfifo((out / "BULL.ANS").c_str(), 0666), 0); }, -1, false},
      {"bulletin is a directory", [&] { testsupport::MakeDirectory(out / "BULL.ASC"); }, -1, false},
      {"wall directory gone", [&] { kit::session.ProgramDir = program / "gone/"; },
       platform::dos_error::kPathNotFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir start{testsupport::ShortPaths{}};  // its RA.LOG goes into CONFIG.RA's field
    // An earlier case may have left a FIFO or a directory under a bulletin's name, which would
    // spoil the next one.
    std::filesystem::remove_all(out.path());
    testsupport::MakeDirectory(out.path());
    std::filesystem::remove(program / "Q-Rolv.dat");
    kit::session.ProgramDir = program.path() + "/";
    kit::session.StartDir = start.path() + "/";
    kit::session.exitInfo.Set(kit::ExitInfoRecord::callerName, "Ann");
    kit::session.config.Set(kit::ConfigRecord::logFileName, start / "RA.LOG");
    wall.commandLine = {out / "bull", "", ""};
    // Runs after the ordinary set-up, since a case works by overriding one part of it, such as the
    // command line or ProgramDir.
    c.arrange();
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(20);  // a save that waits on the FIFO ends here instead
      int code = -1;
      try {
        EnteredLines lines;
        lines[0] = "kept line one";
        lines[6] = "kept line seven";
        WriteBulletin(lines, 4);
      } catch (const platform::ProgramEnd& end) {
        code = end.exitCode;
      }
      // Leaves without running destructors, which would delete the temporary directories the
      // parent is about to read. An exit status holds eight bits, so -1 arrives as 255, and the
      // parent masks its expected code in the same way.
      _exit(code & 0xFF);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The alarm's signal kills the child, so a save that blocked counts as not having exited.
    ASSERT_TRUE(WIFEXITED(status)) << "the save waited";
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode & 0xFF);
    EXPECT_EQ(testsupport::FileExists(program / "Q-Rolv.dat"), c.boardWritten);
    const std::string kept = ReadFile(start / "UNSAVED.TXT");
    EXPECT_NE(kept.find(", colour 4\r\nAnn of Here said:\r\nkept line one\r\n\r\n\r\n\r\n\r\n\r\nkept line seven\r\n\r\n"),
              std::string::npos) << kept;
    EXPECT_TRUE(kept.starts_with("> ") && kept.find(" Ann, colour 4") != std::string::npos) << kept;
    // The log says why and where the message is, and never that a note was left.
    const std::string log = ReadFile(start / "RA.LOG");
    EXPECT_NE(log.find("VESKO: Not saved: "), std::string::npos) << log;
    EXPECT_NE(log.find("; Ann's message is kept in " + start.path() + "/UNSAVED.TXT\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("left a note!"), std::string::npos) << log;
  }
}

// Under the wall's lock the bulletins are written without waiting: a FIFO that took one's
// place after the save's check is left alone and logged, and the other bulletin is written.
TEST_F(BulletinTest, AFifoThatTookABulletinsPlaceIsLeftAlone) {
  TempDir start{testsupport::ShortPaths{}};
  kit::session.config.Set(kit::ConfigRecord::logFileName, start / "RA.LOG");
  ASSERT_EQ(mkfifo((out / "BULL.ANS").c_str(), 0666), 0);
  wall.Board = BoardOf(FourScreens({1, 2, 3, 4}));
  wall.commandLine = {out / "bull", "", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);  // a write that waits on the FIFO ends here instead
    WriteBulletinFiles();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the write waited";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(SameBytes(ReadFile(out / "BULL.ASC"), ExpectedAsc(FourScreens({1, 2, 3, 4}), false, false)));
  EXPECT_NE(ReadFile(start / "RA.LOG").find("VESKO: The bulletin " + out.path() +
                                            "/BULL.ANS is not written: it is not a regular file\r\n"),
            std::string::npos);
}

// Once the wall holds the message, a bulletin that cannot be written (its directory has gone)
// ends nothing: the log says so.
TEST_F(BulletinTest, ABulletinThatCannotBeWrittenAfterTheSaveEndsNothing) {
  TempDir start{testsupport::ShortPaths{}};
  kit::session.config.Set(kit::ConfigRecord::logFileName, start / "RA.LOG");
  wall.Board = BoardOf(FourScreens({1, 2, 3, 4}));
  wall.commandLine = {out / "gone/bull", "", ""};
  bool ended = false;
  try {
    WriteBulletinFiles();
  } catch (const platform::ProgramEnd&) {
    ended = true;
  }
  EXPECT_FALSE(ended);
  EXPECT_NE(ReadFile(start / "RA.LOG").find("VESKO: The message is on the wall, but the bulletin " + out.path() +
                                            "/gone/BULL.ANS could not be written (DOS error 3)"),
            std::string::npos)
      << ReadFile(start / "RA.LOG");
}

}  // namespace
}  // namespace door
