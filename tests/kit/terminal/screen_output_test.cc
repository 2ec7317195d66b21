// Colour changes, cursor moves and clears: the bytes each emulation's caller receives, and
// the local screen they leave.
#include "kit/terminal/screen_output.h"

#include <filesystem>
#include <fstream>

#include "kit/console/status_line.h"
#include "tests/kit/terminal/output_fixture.h"

namespace kit::testing_output {
namespace {

using ScreenOutput = OutputTest;

// Each row sets what the caller's terminal shows and what the local screen is to show, and expects
// the bytes that bridge the two. From 0x07 to 0x0E the foreground becomes 14, colour 6 with
// intensity, hence 1;33, and the background goes along as 40. ANSI can switch intensity or blink
// off only with a reset, so 0x0F to 0x07 starts with 0. AVATAR carries blink as a code of its own:
// 0x9E goes out as colour 0x1E, then 0x16 0x02.
TEST_F(ScreenOutput, SyncAttributeSendsTheShortestCodeForTheChange) {
  struct Case {
    Emulation emulation;
    std::uint8_t from, to;
    std::string sent;
  };
  const Case cases[] = {
      // Every code that resets or sets a colour names the background too.
      {Emulation::kAnsi, 0x07, 0x0E, "\x1b[1;33;40m"},
      {Emulation::kAnsi, 0x0F, 0x07, "\x1b[0;40m"},
      {Emulation::kAnsi, 0x0E, 0x02, "\x1b[0;32;40m"},
      {Emulation::kAnsi, 0x17, 0x13, "\x1b[36;44m"},
      {Emulation::kAnsi, 0x07, 0x1F, "\x1b[1;44m"},
      {Emulation::kAnsi, 0x0F, 0x8F, "\x1b[5m"},
      {Emulation::kAnsi, 0x8F, 0x0F, "\x1b[0;1;40m"},     // blink off: reset, intensity again
      {Emulation::kAnsi, 0x8E, 0x1E, "\x1b[0;1;33;44m"},  // reset re-adds what is not the default
      {Emulation::kAnsi, 0x07, 0x07, ""},
      {Emulation::kAvatar, 0x0F, 0x8F, "\x16\x02"},
      {Emulation::kAvatar, 0x07, 0x0E, "\x16\x01\x0e"},
      {Emulation::kAvatar, 0x07, 0x9E, "\x16\x01\x1e\x16\x02"},
      {Emulation::kAvatar, 0x8F, 0x0F, "\x16\x01\x0f"},
      {Emulation::kAvatar, 0x1E, 0x1E, ""},
      {Emulation::kPlain, 0x07, 0x0E, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.emulation)) + " " + std::to_string(c.from) + " to " + std::to_string(c.to));
    SetEmulation(c.emulation);
    // Setting the record directly puts the caller at the starting colour without sending anything,
    // so the bytes read below belong to this one change.
    screenOutput.RemoteAttribute = c.from;
    SetLocalAttribute(c.to);
    SyncAttribute();
    EXPECT_EQ(Received(), c.sent);
    // The record follows only what was really sent: a plain-text caller gets no code, so its
    // attribute must stay at the starting value.
    EXPECT_EQ(screenOutput.RemoteAttribute, c.emulation == Emulation::kPlain ? c.from : c.to);
  }
}

// Every setter must leave RemoteAttribute up to date, because the next one works out its code from
// it. The codes are read in one go at the end, so a setter that failed to record its colour would
// change the bytes of those after it.
TEST_F(ScreenOutput, ColourSettersChangeTheLocalAttributeAndSyncTheCaller) {
  SetLocalAttribute(0x17);
  screenOutput.RemoteAttribute = 0x17;
  SetForeground(14);
  EXPECT_EQ(LocalAttribute(), 0x1E);
  // 20 is 0x14: the low four bits give colour 4, the excess gives blink 0x80, and background 1
  // stays, which makes 0x94.
  SetForeground(20);  // above 15: the low four bits, with blink
  EXPECT_EQ(LocalAttribute(), 0x94);
  // 10 and 7 is 2, so 0x94 becomes 0xA4: the fourth bit of the argument must not reach the blink
  // bit, which is already set here and stays.
  SetBackground(10);  // only the low three bits of a background count
  EXPECT_EQ(LocalAttribute(), 0xA4);
  SetHighIntensity();
  EXPECT_EQ(LocalAttribute(), 0xAC);
  SetLowIntensity();
  EXPECT_EQ(LocalAttribute(), 0xA4);
  EXPECT_EQ(Received(), "\x1b[1;33;44m\x1b[0;5;31;44m\x1b[42m\x1b[1m\x1b[0;5;31;42m");
  EXPECT_EQ(screenOutput.RemoteAttribute, 0xA4);

  // A plain-text caller gets nothing, and the attribute its terminal shows stays.
  SetEmulation(Emulation::kPlain);
  // A foreground of 15 or less also takes blink away: 0xA4 keeps background 2 and becomes 0x2E,
  // not 0xAE.
  SetForeground(14);
  EXPECT_EQ(LocalAttribute(), 0x2E);
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(screenOutput.RemoteAttribute, 0xA4);

  // Before start-up only the local screen changes.
  SetEmulation(Emulation::kAnsi);
  // The emulation is ANSI again and the new colour differs from RemoteAttribute, so the silence
  // can come only from KitStarted.
  session.KitStarted = false;
  SetForeground(1);
  EXPECT_EQ(Received(), "");
}

// The end position is listed apart from the target because a move may be capped or only partly
// possible. ANSI takes the shorter of the absolute and the relative form, leaving out a row or
// column of 1. AVATAR sends row before column as raw bytes, so 30,12 is 0x0C 0x1E. Plain text
// reaches 3,7 from 10,5 by two line ends, which land on column 1 of row 7, and two spaces.
TEST_F(ScreenOutput, MoveCursorPicksTheCodeOfTheEmulation) {
  struct Case {
    Emulation emulation;
    int fromX, fromY, x, y;
    std::string sent;
    int endX, endY;
  };
  const Case cases[] = {
      {Emulation::kAnsi, 10, 5, 11, 5, "\x1b[1C", 11, 5},
      {Emulation::kAnsi, 1, 5, 1, 3, "\x1b[3H", 1, 3},  // ties with ESC [2A and comes first
      {Emulation::kAnsi, 5, 5, 1, 1, "\x1b[H", 1, 1},
      {Emulation::kAnsi, 20, 10, 30, 12, "\x1b[12;30H", 30, 12},
      {Emulation::kAnsi, 3, 2, 70, 1, "\x1b[;70H", 70, 1},
      {Emulation::kAnsi, 40, 9, 40, 20, "\x1b[11B", 40, 20},
      {Emulation::kAnsi, 40, 9, 12, 9, "\x1b[28D", 12, 9},
      {Emulation::kAnsi, 1, 1, 99, 30, "\x1b[25;80H", 80, 25},  // capped to the screen
      {Emulation::kAnsi, 7, 7, 7, 7, "", 7, 7},
      {Emulation::kAvatar, 7, 7, 7, 8, "\x16\x04", 7, 8},
      {Emulation::kAvatar, 7, 7, 7, 6, "\x16\x03", 7, 6},
      {Emulation::kAvatar, 7, 7, 8, 7, "\x16\x06", 8, 7},
      {Emulation::kAvatar, 7, 7, 6, 7, "\x16\x05", 6, 7},
      {Emulation::kAvatar, 7, 7, 30, 12, "\x16\x08\x0c\x1e", 30, 12},
      {Emulation::kAvatar, 7, 7, 7, 7, "", 7, 7},
      {Emulation::kPlain, 10, 5, 3, 7, "\r\n\r\n  ", 3, 7},
      {Emulation::kPlain, 10, 5, 12, 3, "  ", 12, 5},  // plain text cannot go up
      {Emulation::kPlain, 10, 5, 8, 5, "\b\b", 8, 5},
      {Emulation::kPlain, 10, 5, 10, 5, "", 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.emulation)) + " to " + std::to_string(c.x) + "," + std::to_string(c.y));
    SetEmulation(c.emulation);
    // This places the local cursor only. Nothing goes to the caller, so the read after MoveCursor
    // holds the move alone.
    platform::console::GotoXY(c.fromX, c.fromY);
    MoveCursor(c.x, c.y);
    EXPECT_EQ(Received(), c.sent);
    EXPECT_EQ(Cursor(), std::make_pair(c.endX, c.endY));
  }
}

// The fixture hides the status line, so this test sets a visible page and a window of 23 rows by
// hand. Row 25 is then capped to 23, both in the code sent and in the local cursor, where the
// table above allows row 25.
TEST_F(ScreenOutput, MoveCursorStaysAboveTheStatusLine) {
  session.exitInfo.Set(ExitInfoRecord::statusPage, 1);
  platform::console::SetWindow(1, 1, 80, 23);
  MoveCursor(5, 25);
  EXPECT_EQ(Received(), "\x1b[23;5H");
  EXPECT_EQ(Cursor(), std::make_pair(5, 23));
}

// Before the clear the caller gets a colon that is rubbed out again: backspace, space, backspace.
// The colour is then set to 3, cyan on black, and the screen cleared in that colour. A plain-text
// caller gets the same bytes as an AVATAR one.
TEST_F(ScreenOutput, ClearScreenClearsBothScreensWhateverTheEmulation) {
  struct Case {
    Emulation emulation;
    std::string sent;
  };
  const Case cases[] = {
      {Emulation::kAnsi, ":\b \b\x1b[0;36;40m\x1b[2J\x1b[H"},
      {Emulation::kAvatar, ":\b \b\x16\x01\x03\x0c"},
      {Emulation::kPlain, ":\b \b\x16\x01\x03\x0c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.emulation));
    SetEmulation(c.emulation);
    SetLocalAttribute(0x1E);
    screenOutput.RemoteAttribute = 0x1E;
    screenOutput.InsertMode = true;
    StandardWrite("\x1b[12;40Hleft over");
    // Read and dropped, so that the next read holds only what ClearScreen sends.
    Received();
    ClearScreen();
    EXPECT_EQ(Received(), c.sent);
    EXPECT_EQ(Row(12), std::string(80, ' '));
    EXPECT_EQ(CellAt(40, 12).attribute, 3);
    EXPECT_EQ(Cursor(), std::make_pair(1, 1));
    EXPECT_EQ(LocalAttribute(), 3);
    EXPECT_EQ(screenOutput.RemoteAttribute, 3);
    // Insert mode was switched on above. The AVATAR form of the clear ends it, while the ANSI form
    // leaves it on.
    EXPECT_EQ(screenOutput.InsertMode, c.emulation == Emulation::kAnsi);
  }
}

// A run code takes three bytes, so two characters go out as they are and AVATAR uses the code from
// three on. Clearing from column 75 sends a plain-text caller five spaces, for columns 75 to 79,
// yet the local row is blank through column 80.
TEST_F(ScreenOutput, ClearToEndOfLineAndRepeatCharacter) {
  struct Case {
    Emulation emulation;
    std::string clearSent;
    std::string repeat2, repeat3;
  };
  const Case cases[] = {
      {Emulation::kAnsi, "\x1b[K", "==", "==="},
      {Emulation::kAvatar, "\x16\x07", "==", "\x19=\x03"},
      {Emulation::kPlain, "     ", "==", "==="},  // spaces up to column 80, which stays unwritten
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.emulation));
    SetEmulation(c.emulation);
    platform::console::GotoXY(1, 4);
    StandardWrite(std::string(80, '#'));
    platform::console::GotoXY(75, 4);
    Received();
    ClearToEndOfLine();
    EXPECT_EQ(Received(), c.clearSent);
    EXPECT_EQ(Row(4), std::string(74, '#') + std::string(6, ' '));

    platform::console::GotoXY(1, 6);
    RepeatCharacter('=', 2);
    EXPECT_EQ(Received(), c.repeat2);
    RepeatCharacter('=', 3);
    EXPECT_EQ(Received(), c.repeat3);
    RepeatCharacter('=', 0);
    EXPECT_EQ(Received(), "");
    // Two and three make five; the count of zero added nothing on either side.
    EXPECT_EQ(Row(6, 1, 6), "===== ");
  }
}

TEST_F(ScreenOutput, ScreenAreasComeBackWithoutTheCallerNoticing) {
  StandardWrite("\x1b[2;3HABCDEF\x1b[3;3Hghijkl\x1b[1;44m");
  platform::console::GotoXY(9, 9);
  const ScreenSave save = SaveScreenArea(4, 2, 3, 2);
  // A save is an eight-byte header followed by an attribute or character byte pair's worth of room
  // for each cell: 3 columns by 2 rows take 12 bytes, 20 in all.
  ASSERT_EQ(save.size(), 8u + 3 * 2 * 2);
  // The header holds the area's left column and top row, the cursor's column and row, the width
  // and height, the current attribute and the status page. The first cell follows, character
  // first: A stands in column 3, so column 4 gives B.
  EXPECT_EQ((std::vector<std::uint8_t>(save.begin(), save.begin() + 9)),
            (std::vector<std::uint8_t>{4, 2, 9, 9, 3, 2, 0x1F, 10, 'B'}));
  platform::console::ClearWindow();
  SetLocalAttribute(0x70);
  Received();

  RestoreScreenArea(save);
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(Row(2, 1, 10), "   BCD    ");
  EXPECT_EQ(Row(3, 1, 10), "   hij    ");
  // The letters were written before the colour change, so their cells carry 7 while the current
  // attribute comes back as 0x1F.
  EXPECT_EQ(CellAt(4, 2).attribute, 7);
  EXPECT_EQ(Cursor(), std::make_pair(9, 9));
  EXPECT_EQ(LocalAttribute(), 0x1F);
  EXPECT_EQ(screenOutput.RemoteAttribute, 0x1F);

  // A whole-screen save brings back the status page it was taken with.
  session.exitInfo.Set(ExitInfoRecord::statusPage, 4);
  const ScreenSave whole = SaveScreenArea(1, 1, 80, 25);
  ShowStatusPage(10, true);
  RestoreScreenArea(whole);
  EXPECT_EQ(StatusPageOnShow(), 4);
  // With no rows there are no cells, and the header alone remains.
  EXPECT_EQ(SaveScreenArea(1, 1, 80, 0).size(), 8u);
}

class NodeMessage : public OutputTest {
 protected:
  // The base set-up starts a fresh run, so it has to come before the session settings made here.
  // The process id in the directory's name keeps test processes running side by side out of each
  // other's files.
  void SetUp() override {
    OutputTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("node_message_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    session.config.Set(ConfigRecord::multiLine, true);
    session.BbsSystemDir = dir_.string() + "/";
    session.NodeNumber = 1;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    OutputTest::TearDown();
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before ClearScreen looks for it. The directory must exist already.
  void Leave(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }
  std::filesystem::path dir_;
};

const std::string kAnsiClear = ":\b \b\x1b[0;36;40m\x1b[2J\x1b[H";

// Enter has to be on the line before the clear, since ClearScreen itself waits for it at byte 1.
// Neither that byte nor the backquote code reaches the caller: `F14: arrives as the change from
// colour 3 to 14. A second clear follows the message.
TEST_F(NodeMessage, IsShownAfterTheClearWaitsForEnterAtByteOneAndGoes) {
  Leave(dir_ / "NODE1.RA", "Call me\x01\r\n`F14:back\r\n");
  CallerTypes("x\r");
  ClearScreen();
  EXPECT_EQ(Received(), kAnsiClear + "Call me\r\n\x1b[1;33;40m" "back\r\n" + kAnsiClear);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "NODE1.RA"));
  EXPECT_EQ(keyboard.RemoteKeyBuffer, "");  // the x was passed over on the way to Enter
}

// `S: clears the screen while the file is still being shown. That clear must send its bytes
// without starting the message over, so "before" arrives once.
TEST_F(NodeMessage, AClearInsideTheMessageDoesNotShowItAgain) {
  Leave(dir_ / "NODE1.RA", "before`S:after\r\n");
  ClearScreen();
  EXPECT_EQ(Received(), kAnsiClear + "before" + kAnsiClear + "after\r\n" + kAnsiClear);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "NODE1.RA"));
}

TEST_F(NodeMessage, LivesInTheSemaphoreDirectoryWhenOneIsSetAndNeedsMultiLine) {
  const std::filesystem::path semaphores = dir_ / "sem";
  std::filesystem::create_directories(semaphores);
  session.NodeNumber = 12;
  Leave(dir_ / "NODE12.RA", "here\r\n");
  Leave(semaphores / "NODE12.RA", "there\r\n");
  ConfigRecord& config = session.config;
  const std::string dir = semaphores.string();
  // The field is a length byte with the text right behind it, so the length goes in at the offset
  // and the characters from offset + 1 on. The path has no closing slash, and the file in it is
  // still found.
  config.Bytes()[ConfigRecord::semaphoreDir.offset] = static_cast<std::uint8_t>(dir.size());
  std::copy(dir.begin(), dir.end(), config.Bytes().begin() + ConfigRecord::semaphoreDir.offset + 1);
  ClearScreen();
  EXPECT_EQ(Received(), kAnsiClear + "there\r\n" + kAnsiClear);
  // Only the file that was shown is removed; the one in the system directory stays.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "NODE12.RA"));

  session.config.Set(ConfigRecord::multiLine, false);
  Leave(semaphores / "NODE12.RA", "there\r\n");
  ClearScreen();
  EXPECT_EQ(Received(), kAnsiClear);
  EXPECT_TRUE(std::filesystem::exists(semaphores / "NODE12.RA"));
}

}  // namespace
}  // namespace kit::testing_output
