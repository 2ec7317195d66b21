// The local screen follows the byte stream: AVATAR codes taken out by the filter (and sent on
// whole), ANSI sequences interpreted behind the code expander.
#include "kit/terminal/local_screen.h"

#include "tests/kit/terminal/output_fixture.h"

namespace kit::testing_output {
namespace {

using namespace std::string_literals;

class LocalScreen : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    // A screen with something on every row, to see what moves.
    for (int r = 1; r <= 25; ++r) {
      platform::console::GotoXY(1, r);
      platform::console::Write(std::string(1, static_cast<char>('a' + r - 1)) + "123456789");
    }
    platform::console::GotoXY(1, 1);
  }
};

TEST_F(LocalScreen, AvatarCodeSplitOverWritesIsPerformedOnceComplete) {
  StandardWrite("\x16");
  StandardWrite("\x01");
  EXPECT_EQ(LocalAttribute(), 7);
  EXPECT_EQ(Received(), "");
  StandardWrite("\x0e");
  EXPECT_EQ(LocalAttribute(), 0x0E);
  EXPECT_EQ(screenOutput.RemoteAttribute, 0x0E);
  EXPECT_EQ(Received(), "\x16\x01\x0e");
}

TEST_F(LocalScreen, AvatarCodesActOnTheLocalScreenAndReachTheCallerWhole) {
  struct Case {
    std::string name;
    int x, y;
    std::string bytes;
    std::string sent;  // empty: the bytes themselves
    int endX, endY;
    std::uint8_t attribute;
  };
  const Case cases[] = {
      {"set attribute", 5, 5, "\x16\x01\x9e", "", 5, 5, 0x1E},
      {"blink on", 5, 5, "\x16\x02", "", 5, 5, 0x87},
      {"up", 5, 5, "\x16\x03", "", 5, 4, 7},
      {"down", 5, 5, "\x16\x04", "", 5, 6, 7},
      {"left", 5, 5, "\x16\x05", "", 4, 5, 7},
      {"right", 5, 5, "\x16\x06", "", 6, 5, 7},
      {"up from the top stays", 5, 1, "\x16\x03", "", 5, 1, 7},
      {"move", 5, 5, "\x16\x08\x0c\x1e", "", 30, 12, 7},
      {"not a command", 5, 5, "\x16" "c", "\x16" "c", 7, 5, 7},
      {"clear screen", 5, 5, "\x0c", "\x16\x01\x03\x0c", 1, 1, 3},
      {"repeat", 5, 5, "\x19*\x04", "", 9, 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLocalAttribute(7);
    screenOutput.RemoteAttribute = 7;
    platform::console::GotoXY(c.x, c.y);
    StandardWrite(c.bytes);
    EXPECT_EQ(Received(), c.sent.empty() ? c.bytes : c.sent);
    EXPECT_EQ(Cursor(), std::make_pair(c.endX, c.endY));
    EXPECT_EQ(LocalAttribute(), c.attribute);
    EXPECT_EQ(screenOutput.RemoteAttribute, c.attribute);
  }
  EXPECT_EQ(Row(5, 1, 10), "    ****  ");
}

TEST_F(LocalScreen, AClearReachesEveryCallerAsTheAvatarClear) {
  for (Emulation e : {Emulation::kPlain, Emulation::kAnsi, Emulation::kAvatar}) {
    SCOPED_TRACE(Name(e));
    SetEmulation(e);
    StandardWrite("text\x0cmore");
    EXPECT_EQ(Received(), "text\x16\x01\x03\x0cmore");
    EXPECT_EQ(Row(1, 1, 6), "more  ");
    EXPECT_EQ(CellAt(1, 1).attribute, 3);
  }
}

TEST_F(LocalScreen, AvatarLineCodesClearDeleteAndFill) {
  platform::console::GotoXY(4, 2);
  StandardWrite("\x16\x07");  // clear to the end of the line
  EXPECT_EQ(Row(2, 1, 10), "b12       ");
  platform::console::GotoXY(2, 3);
  StandardWrite("\x16\x0e");  // delete the character at the cursor
  EXPECT_EQ(Row(3, 1, 10), "c23456789 ");
  EXPECT_EQ(Cursor(), std::make_pair(2, 3));

  // Fill at column 78 of row 1: the width is cut to two columns, column 80 stays.
  platform::console::GotoXY(78, 1);
  StandardWrite("\x16\x0d\x0f*\x02\x05");
  for (int row : {1, 2}) {
    EXPECT_EQ(Row(row, 77, 80), " ** ");
    EXPECT_EQ(CellAt(78, row).attribute, 0x0F);
  }
  EXPECT_EQ(Row(3, 78, 80), "   ");
  EXPECT_EQ(Cursor(), std::make_pair(78, 1));
  EXPECT_EQ(LocalAttribute(), 0x0F);

  // Clear area: spaces, blink taken off the attribute.
  platform::console::GotoXY(2, 4);
  StandardWrite("\x16\x0c\x9e\x02\x03");
  EXPECT_EQ(Row(4, 1, 6), "d   45");
  EXPECT_EQ(Row(5, 1, 6), "e   45");
  EXPECT_EQ(CellAt(2, 5).attribute, 0x1E);
  EXPECT_EQ(Row(6, 1, 6), "f12345");

  // A fill clipped to nothing changes nothing: two rows from the last are cut to none.
  platform::console::GotoXY(1, 25);
  StandardWrite("\x16\x0d\x0f*\x02\x05");
  EXPECT_EQ(Row(25, 1, 5), "y1234");
  EXPECT_EQ(Received(), std::string("\x16\x07\x16\x0e\x16\x0d\x0f*\x02\x05\x16\x0c\x9e\x02\x03\x16\x0d\x0f*\x02\x05"));
}

TEST_F(LocalScreen, AvatarScrollsMoveOnlyTheirArea) {
  platform::console::GotoXY(7, 20);
  // Rows 2-4, columns 1-3 up one line; then rows 6-8 down two.
  StandardWrite("\x16\x0a\x01\x02\x01\x04\x03");
  EXPECT_EQ(Row(2, 1, 5), "c1234");
  EXPECT_EQ(Row(3, 1, 5), "d1234");
  EXPECT_EQ(Row(4, 1, 5), "   34");
  StandardWrite("\x16\x0b\x02\x06\x00\x08\x50"s);  // left 0 counts as 1
  EXPECT_EQ(Row(6, 1, 3), "   ");
  EXPECT_EQ(Row(7, 1, 3), "   ");
  EXPECT_EQ(Row(8, 1, 3), "f12");
  EXPECT_EQ(Row(9, 1, 3), "i12");
  // A count of 0 clears the area.
  StandardWrite("\x16\x0a\x00\x0a\x02\x0a\x04"s);
  EXPECT_EQ(Row(10, 1, 6), "j   45");
  EXPECT_EQ(Cursor(), std::make_pair(7, 20));
  EXPECT_EQ(platform::console::CurrentWindow().bottom, 25);
}

TEST_F(LocalScreen, InsertModeShiftsTheRowBeforeACharacter) {
  platform::console::GotoXY(5, 2);
  StandardWrite("\x16\x09XY\r");
  EXPECT_EQ(Row(2, 1, 12), "b123XY456789");
  EXPECT_TRUE(screenOutput.InsertMode);
  EXPECT_EQ(Cursor(), std::make_pair(1, 2));
  // Column 80's cell falls off; ^Y leaves the mode on, other ^V codes end it.
  platform::console::GotoXY(1, 3);
  StandardWrite(std::string(79, '-') + "|");
  platform::console::GotoXY(10, 3);
  StandardWrite("\x19+\x02" "W");
  EXPECT_EQ(Row(3, 78, 80), "---");
  EXPECT_TRUE(screenOutput.InsertMode);
  StandardWrite("\x16\x06" "Z");
  EXPECT_FALSE(screenOutput.InsertMode);
  EXPECT_EQ(Row(3, 1, 15), "---------++W-Z-");
}

TEST_F(LocalScreen, RepeatPatternIsSentExpandedAndCodesInItWork) {
  StandardWrite("\x16\x19\x03" "a``" "\x03");
  EXPECT_EQ(Received(), "a`a`a`");
  EXPECT_EQ(Row(1, 1, 7), "a`a`a`6");
  // A pattern too long to collect goes on as text and nothing is swallowed.
  StandardWrite("\x16\x19\xfc" "ok");
  EXPECT_EQ(Received(), "\x16\x19\xfc" "ok");
  EXPECT_TRUE(localScreen.AvatarPending.Empty());
}

// A pattern inside a pattern, or one that two repetitions of a pattern form between them,
// goes on as text: repeating it would nest without end.
TEST_F(LocalScreen, APatternMetWhileAPatternRepeatsGoesOnAsText) {
  StandardWrite("\x16\x19\x07" "\x16\x19\x03" "bcd\x02" "\x02");
  EXPECT_EQ(Received(), "\x16\x19\x03" "bcd\x02" "\x16\x19\x03" "bcd\x02");
  EXPECT_EQ(localScreen.PatternDepth, 0);
  // Each repetition ends in ^V and begins with ^Y: found by fuzzing as a stack overflow.
  StandardWrite("\x16\x16\x16\x19\x06\x19\x19\x16\x06\xab\x16\x30\x16\x16\x16\x16\x06");
  EXPECT_EQ(localScreen.PatternDepth, 0);
}

// The local screen after an ANSI sequence; the caller gets the bytes as they are.
TEST_F(LocalScreen, AnsiSequencesMoveTheCursor) {
  struct Case {
    std::string bytes;
    int x, y;
    int endX, endY;
  };
  const Case cases[] = {
      {"\x1b[10;20H", 1, 1, 20, 10},
      {"\x1b[;5f", 9, 9, 5, 1},
      {"\x1b[H", 9, 9, 1, 1},
      {"\x1b[0;0H", 9, 9, 1, 1},
      {"\x1b[5A", 4, 3, 4, 3},  // not above the window: nothing
      {"\x1b[2A", 4, 3, 4, 1},
      {"\x1b[A", 4, 3, 4, 2},
      {"\x1b[0A", 4, 3, 4, 3},  // an explicit 0 stays 0
      {"\x1b[3B", 4, 3, 4, 6},
      {"\x1b[3C", 4, 3, 7, 3},
      {"\x1b[200C", 60, 3, 4, 3},  // counts are signed bytes: 200 is -56
      {"\x1b[3D", 4, 3, 1, 3},
      {"\x1b[4D", 4, 3, 4, 3},
      {"\x1b[30;90H", 4, 3, 4, 3},  // outside the window: ignored
      {"\x1b[s\x1b[20;20H\x1b[u", 6, 7, 6, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    platform::console::GotoXY(c.x, c.y);
    StandardWrite(c.bytes);
    EXPECT_EQ(Cursor(), std::make_pair(c.endX, c.endY));
    EXPECT_EQ(Received(), c.bytes);
  }
}

TEST_F(LocalScreen, AnsiSequencesClearAndMoveLines) {
  platform::console::GotoXY(4, 2);
  StandardWrite("\x1b[K");
  EXPECT_EQ(Row(2, 1, 5), "b12  ");
  platform::console::GotoXY(4, 4);
  StandardWrite("\x1b[2L");
  EXPECT_EQ(Row(4, 1, 2) + Row(5, 1, 2) + Row(6, 1, 2), "    d1");
  EXPECT_EQ(Row(25, 1, 2), "w1");
  StandardWrite("\x1b[M");
  EXPECT_EQ(Row(4, 1, 2) + Row(5, 1, 2) + Row(25, 1, 2), "  d1  ");
  StandardWrite("\x1b[1J");
  EXPECT_EQ(Row(1, 1, 2), "a1");
  StandardWrite("\x1b[2J");
  std::string blank;
  for (int r = 0; r < 25; ++r) blank += std::string(80, ' ') + "\r\n";
  EXPECT_EQ(platform::ScreenDumpText(), blank);
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
}

TEST_F(LocalScreen, AnsiColourParameters) {
  struct Case {
    std::uint8_t from;
    std::string bytes;
    std::uint8_t to;
  };
  const Case cases[] = {
      {0x07, "\x1b[1;33m", 0x0E}, {0x0E, "\x1b[0m", 0x07},  {0x1E, "\x1b[m", 0x07},
      {0x9F, "\x1b[2m", 0x97},    {0x9F, "\x1b[22m", 0x97}, {0x1F, "\x1b[4m", 0x11},
      {0x17, "\x1b[5m", 0x97},    {0x9F, "\x1b[7m", 0x70},  {0x9F, "\x1b[8m", 0x00},
      {0x9E, "\x1b[24m", 0x17},   {0x9E, "\x1b[27m", 0x07}, {0x8F, "\x1b[34;41m", 0xC9},
      {0x07, "\x1b[47;30m", 0x70}, {0x07, "\x1b[99m", 0x07}, {0x07, "\x1b[255m", 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    SetLocalAttribute(c.from);
    screenOutput.RemoteAttribute = c.from;
    StandardWrite(c.bytes);
    EXPECT_EQ(LocalAttribute(), c.to);
    EXPECT_EQ(screenOutput.RemoteAttribute, c.to);
  }
  // 25 takes the foreground and intensity the caller was last known to show.
  SetLocalAttribute(0x91);
  screenOutput.RemoteAttribute = 0x2C;
  StandardWrite("\x1b[25m");
  EXPECT_EQ(LocalAttribute(), 0x1C);
}

TEST_F(LocalScreen, AnsiSequencesOutOfBoundsAreDroppedOrCut) {
  // The second 0 of 300 would pass 255: the sequence ends there and the H is a character.
  platform::console::GotoXY(5, 5);
  StandardWrite("\x1b[300H");
  EXPECT_EQ(Row(5, 5, 6), "H5");
  EXPECT_EQ(Cursor(), std::make_pair(6, 5));
  EXPECT_FALSE(localScreen.EscapeActive);

  // Parameters beyond the hundredth are read and forgotten: the 33 never counts.
  std::string many = "\x1b[";
  for (int i = 0; i < 150; ++i) many += "1;";
  SetLocalAttribute(7);
  StandardWrite(many + "33m");
  EXPECT_EQ(LocalAttribute(), 0x0F);

  // Without "[" the final byte acts on the parameters the last "[" left.
  StandardWrite("\x1b[3;4H");
  platform::console::GotoXY(1, 9);
  StandardWrite("\x1b" "f");
  EXPECT_EQ(Cursor(), std::make_pair(4, 3));

  // A sequence split over writes is finished by the later one.
  StandardWrite("\x1b[1");
  StandardWrite("2;7");
  StandardWrite("H");
  EXPECT_EQ(Cursor(), std::make_pair(7, 12));
}

}  // namespace
}  // namespace kit::testing_output
