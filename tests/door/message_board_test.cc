// The message board: its record's layout, its file's name, loading, the first save's default
// screen, placement by author or rotation and the sysop's choice of screen.
#include "door/message_board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "door/sysop_question.h"
#include "kit/session/bbs_files.h"
#include "platform/program.h"
#include "support/node.h"
#include "support/wall_files.h"

#include "tests/door/message_board_fixture.h"

namespace door {
namespace {

using namespace door::board_test;

TEST(MessageBoardRecord, FieldsLieWhereTheFileHasThem) {
  struct Case {
    const char* what;
    kit::TextField<255> field;
    std::size_t offset;
  };
  for (const Case& c : {Case{"line 1,1", MessageBoard::Line(1, 1), 0},
                        Case{"line 1,7", MessageBoard::Line(1, 7), 1536},
                        Case{"line 2,1", MessageBoard::Line(2, 1), 1792},
                        Case{"line 4,7", MessageBoard::Line(4, 7), 6912},
                        Case{"header 1", MessageBoard::Header(1), 7176},
                        Case{"header 4", MessageBoard::Header(4), 7944},
                        Case{"author 1", MessageBoard::Author(1), 8200},
                        Case{"author 4", MessageBoard::Author(4), 8968}}) {
    MessageBoard board;
    board.Set(c.field, "xyz");
    // A text is a length byte and then its characters, so "xyz" puts 3 at the offset and 'z' three
    // bytes on.
    EXPECT_EQ(board.Bytes()[c.offset], 3) << c.what;
    EXPECT_EQ(board.Bytes()[c.offset + 3], 'z') << c.what;
  }
  MessageBoard board;
  // Colours are signed and stored low byte first: -2 is 0xFFFE, so FE FF at 7168. The colour of
  // screen 4 is at 7168 + 3 * 2 = 7174.
  board.Set(MessageBoard::Colour(1), std::int16_t{-2});
  board.Set(MessageBoard::Colour(4), std::int16_t{0x010F});
  EXPECT_EQ(board.Bytes()[7168], 0xFE);
  EXPECT_EQ(board.Bytes()[7169], 0xFF);
  EXPECT_EQ(board.Bytes()[7174], 0x0F);
  EXPECT_EQ(board.Bytes()[7175], 0x01);
  EXPECT_EQ(MessageBoard::kSize, 9224u);
}

// The language number becomes the extension only when parameter two is /N, in either letter case.
// /N in third place or -N leaves the name at Q-Rolv.dat, and language 0 is used like any other.
TEST_F(MessageBoardTest, BoardFileNameFollowsParameterTwoAndTheLanguage) {
  struct Case {
    std::string second, third;
    int language;
    std::string name;
  };
  for (const Case& c : {Case{"", "", 3, "Q-Rolv.dat"}, Case{"/N", "", 3, "Q-Rolv.3"},
                        Case{"/n", "/4", 1, "Q-Rolv.1"}, Case{"/N", "", 12, "Q-Rolv.12"},
                        Case{"/N", "", 0, "Q-Rolv.0"}, Case{"/4", "/N", 3, "Q-Rolv.dat"},
                        Case{"-N", "", 3, "Q-Rolv.dat"}}) {
    wall.commandLine = {"bull", c.second, c.third};
    kit::session.exitInfo.Set(kit::ExitInfoRecord::languageNumber,
                              static_cast<std::uint8_t>(c.language));
    EXPECT_EQ(BoardFileName(), kit::session.ProgramDir + c.name) << c.second << " " << c.third;
  }
}

// LoadBoard keeps the last whole record in memory. If bytes are left over after it, the file is
// cut to nothing, yet the record read before them stays in memory: 9224 + 300 bytes on disk give
// the authors Second and Other and a file of size 0. An empty file counts as loaded too, with a
// blank board.
TEST_F(MessageBoardTest, LoadTakesTheLastFullRecordAndEmptiesAFileWithAShortPiece) {
  const MessageBoard first = BoardOf({"First"});
  const MessageBoard second = BoardOf({"Second", "Other"});
  const std::string piece = BytesOf(BoardOf({"Piece"})).substr(0, 300);
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> authors;
    std::size_t sizeAfter;
  };
  for (const Case& c : {
           Case{"one record", BytesOf(first), {"First", "", "", ""}, 9224},
           Case{"two records", BytesOf(first) + BytesOf(second), {"Second", "Other", "", ""},
                18448},
           Case{"empty file", "", {"", "", "", ""}, 0},
           Case{"record and short piece", BytesOf(second) + piece, {"Second", "Other", "", ""}, 0},
           Case{"short piece alone", piece, {"", "", "", ""}, 0},
       }) {
    wall = WallState{};
    WriteFile(BoardPath(), c.file);
    LoadBoard();
    EXPECT_TRUE(wall.BoardLoaded) << c.what;
    EXPECT_EQ(Authors(wall.Board), c.authors) << c.what;
    EXPECT_EQ(ReadFile(BoardPath()).size(), c.sizeAfter) << c.what;
  }

  // With no file, BoardLoaded stays false, which later makes a save add the default screen.
  // Loading must not create the file, or the next load would take the empty file for a loaded
  // wall.
  std::filesystem::remove(BoardPath());
  wall = WallState{};
  LoadBoard();
  EXPECT_FALSE(wall.BoardLoaded);
  EXPECT_TRUE(BytesOf(wall.Board) == std::string(MessageBoard::kSize, '\0'));
  EXPECT_FALSE(testsupport::FileExists(BoardPath()));
}

TEST_F(MessageBoardTest, FirstSaveWithoutAFileSeedsTheDefaultSecondScreen) {
  LoadBoard();
  EnteredLines lines;
  for (std::size_t l = 0; l < lines.size(); ++l) lines[l] = "line " + std::to_string(l + 1);
  // An empty line between full ones must keep its place instead of closing up.
  lines[2] = "";
  SaveMessage(lines, 14);

  const MessageBoard board = BoardOnDisk();
  EXPECT_EQ(board.Get(MessageBoard::Header(1)).Str(), "Ann Caller of Here said:");
  EXPECT_EQ(board.Get(MessageBoard::Author(1)).Str(), "Ann Caller");
  EXPECT_EQ(board.Get(MessageBoard::Colour(1)), 14);
  for (int l = 1; l <= 7; ++l) {
    EXPECT_EQ(board.Get(MessageBoard::Line(1, l)).View(),
              lines[static_cast<std::size_t>(l - 1)].View());
  }
  EXPECT_EQ(board.Get(MessageBoard::Header(2)).Str(), "VESKO of Quellmoor said:");
  EXPECT_EQ(board.Get(MessageBoard::Author(2)).Str(), "VESKO");
  EXPECT_EQ(board.Get(MessageBoard::Colour(2)), 9);
  const char* expected[7] = {"Hi Next User!",
                             "",
                             "Why don't you also leave a message in this door!",
                             "All the next callers can read this message!!!",
                             "So it is great for advertising something, ",
                             "or just say hello to all of them!",
                             "VESKO"};
  for (int l = 1; l <= 7; ++l) {
    EXPECT_EQ(board.Get(MessageBoard::Line(2, l)).Str(), expected[l - 1]) << l;
  }
  // Screens 3 and 4 are all zero bytes, colour 0 included.
  const std::string bytes = BytesOf(board);
  for (int s = 3; s <= 4; ++s) {
    EXPECT_EQ(board.Get(MessageBoard::Colour(s)), 0);
    // Screen 3 starts at 2 * 7 * 256 = 3584. Comparing raw bytes also catches text left behind a
    // zero length byte.
    EXPECT_TRUE(bytes.substr(static_cast<std::size_t>((s - 1) * 7 * 256), 7 * 256) ==
                std::string(7 * 256, '\0'));
    EXPECT_TRUE(board.Get(MessageBoard::Header(s)).Empty());
    EXPECT_TRUE(board.Get(MessageBoard::Author(s)).Empty());
  }
  // Saving does not set BoardLoaded, which tells whether the load found a file and not whether one
  // exists now.
  EXPECT_FALSE(wall.BoardLoaded);
  EXPECT_EQ(io.asked, 0);  // not the sysop
}

// An author who has a screen writes over the lowest one with that name, letter case included, and
// nothing else moves. Anyone else takes screen 1 while screens 1 to 3 move to 2 to 4 and the old
// screen 4 drops out.
TEST_F(MessageBoardTest, PlacementByAuthorOrRotation) {
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::string caller;
    std::vector<std::string> after;
    int newScreen;
  };
  for (const Case& c : {
           Case{"own screen 3", {"A", "B", "C", "D"}, "C", {"A", "B", "C", "D"}, 3},
           Case{"lowest own screen", {"A", "B", "C", "B"}, "B", {"A", "B", "C", "B"}, 2},
           Case{"other capitals are someone else", {"Ann", "B", "C", "D"}, "ANN",
                {"ANN", "Ann", "B", "C"}, 1},
           Case{"new caller rotates", {"A", "B", "C", "D"}, "E", {"E", "A", "B", "C"}, 1},
       }) {
    PutBoardFile(BoardOf(c.before));
    StartRun(c.caller);
    Save("new message");

    const MessageBoard board = BoardOnDisk();
    EXPECT_EQ(Authors(board), c.after) << c.what;
    for (int s = 1; s <= kScreens; ++s) {
      const std::string line = board.Get(MessageBoard::Line(s, 1)).Str();
      if (s == c.newScreen) {
        EXPECT_EQ(line, "new message") << c.what;
        EXPECT_EQ(board.Get(MessageBoard::Colour(s)), 12) << c.what;
        EXPECT_EQ(board.Get(MessageBoard::Header(s)).Str(), c.caller + " of Here said:") << c.what;
      } else {
        // An old message must travel with its author: after E rotates in, screen 2 has to show
        // author A and the text "old A".
        EXPECT_EQ(line, "old " + board.Get(MessageBoard::Author(s)).Str()) << c.what << " " << s;
      }
    }
    EXPECT_TRUE(BytesOf(wall.Board) == BytesOf(board)) << c.what;  // memory follows the disk
  }
}

// The first save rotates E into screen 1, and the second writes over it there. A second rotation
// would give E E A B and lose C as well as D.
TEST_F(MessageBoardTest, SecondSaveOfARunReplacesTheFirst) {
  PutBoardFile(BoardOf({"A", "B", "C", "D"}));
  StartRun("E");
  Save("first");
  Save("second");
  const MessageBoard board = BoardOnDisk();
  EXPECT_EQ(Authors(board), (std::vector<std::string>{"E", "A", "B", "C"}));
  EXPECT_EQ(board.Get(MessageBoard::Line(1, 1)).Str(), "second");
  EXPECT_EQ(wall.TargetScreen, 1);
}

// An answer from 1 to 4 replaces that screen and moves none, even if the sysop already has
// another. An empty answer falls back to placement by author or rotation.
TEST_F(MessageBoardTest, SysopChoosesTheScreen) {
  struct Case {
    const char* what;
    std::string caller;
    std::vector<std::string> before;
    std::deque<std::string> answers;
    std::vector<std::string> after;
  };
  const std::string sysop = "SAM sysop";  // the sysop test ignores case
  for (const Case& c : {
           Case{"2 and a letter", sysop, {"A", "B", "C", "D"}, {"2x"}, {"A", sysop, "C", "D"}},
           Case{"out of range and letters ask again", sysop, {"A", "B", "C", "D"},
                {"0", "7", "x", "-1", "70001", "4"}, {"A", "B", "C", sysop}},
           Case{"Enter rotates", sysop, {"A", "B", "C", "D"}, {""}, {sysop, "A", "B", "C"}},
           Case{"Enter keeps the sysop's own screen", sysop, {"A", "B", sysop, "D"}, {""},
                {"A", "B", sysop, "D"}},
           Case{"the choice wins over the own screen", sysop, {"A", sysop, "C", "D"}, {"4"},
                {"A", sysop, "C", sysop}},
       }) {
    PutBoardFile(BoardOf(c.before));
    StartRun(c.caller);
    io = ScriptedIo{};
    io.answers = c.answers;
    Save("from the sysop");
    // Each refused answer costs exactly one more question: the second case takes six, five
    // refusals and then the 4.
    EXPECT_EQ(io.asked, static_cast<int>(c.answers.size())) << c.what;
    EXPECT_EQ(Authors(BoardOnDisk()), c.after) << c.what;
  }
}

TEST_F(MessageBoardTest, SysopQuestionAsShown) {
  SetCaller("Sam Sysop");
  io.answers = {"9", ""};
  Save("x");
  // The marks in brackets give the column before the row. The prompt starts at column 1 of row 3
  // and is 55 characters long with its trailing blank, so the answer is read at column 56, right
  // behind it.
  const std::string once =
      "[1,1][fg 15]Hi Sysop\n[1,3][eol]"
      "\xFE Which screen do you want to replace by your message? \n\n"
      "\xFE Hit enter for normal performance (Each screen moves up one place and your\n"
      "  message is placed in the 1st screen)\n[56,3][read]";
  // The refused 9 draws the whole question again, but the screen is cleared just once, before the
  // first.
  EXPECT_EQ(io.shown, "[clear]" + once + once);
}

// The message is placed first and the default screen is written into screen 2 after it, so with no
// wall file a choice of 2 loses the sysop's message. Screen 1 stays empty, since a chosen screen
// rotates nothing.
TEST_F(MessageBoardTest, SysopScreenTwoInAFreshRunIsCoveredByTheDefaultScreen) {
  StartRun("Sam Sysop");
  io.answers = {"2"};
  Save("lost");
  const MessageBoard board = BoardOnDisk();
  EXPECT_EQ(Authors(board), (std::vector<std::string>{"", "VESKO", "", ""}));
}

TEST_F(MessageBoardTest, PerLanguageWallsAreSeparateFiles) {
  for (int language : {3, 1}) {
    wall = WallState{};
    // The file name depends on the parameters and the language, so both are set before LoadBoard.
    wall.commandLine = {"bull", "/N", ""};
    kit::session.exitInfo.Set(kit::ExitInfoRecord::languageNumber,
                              static_cast<std::uint8_t>(language));
    SetCaller("Caller " + std::to_string(language));
    LoadBoard();
    Save("hello");
  }
  EXPECT_FALSE(testsupport::FileExists(BoardPath()));
  for (int language : {3, 1}) {
    MessageBoard board;
    // The default screen shares a record with the message, so a first save leaves one record and
    // not two.
    ASSERT_EQ(ReadBoardFile(dir / ("Q-Rolv." + std::to_string(language)), board).records, 1);
    const std::vector<std::string> authors{"Caller " + std::to_string(language), "VESKO", "", ""};
    EXPECT_EQ(Authors(board), authors);
  }
}

}  // namespace
}  // namespace door
