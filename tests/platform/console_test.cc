// Console text services on the screen memory, checked as whole screens: the characters and the
// attributes of all 80 x 25 cells against expected pictures.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/screen.h"
#include "platform/screen_state.h"

namespace platform {
namespace {

namespace con = console;

// One text line per row, trailing blanks and trailing empty rows left out.
std::string Picture(char (*cellChar)(Cell)) {
  std::string rows[kScreenRows];
  for (int r = 0; r < kScreenRows; ++r) {
    // Only blanks are trimmed below, so a cell holding a zero byte still appears in the picture.
    for (int c = 0; c < kScreenColumns; ++c) rows[r] += cellChar(ScreenMemory()[r * kScreenColumns + c]);
    // In a blank row nothing is found, and npos + 1 wraps to 0, so the whole row is erased.
    rows[r].erase(rows[r].find_last_not_of(' ') + 1);
  }
  std::string out;
  int last = kScreenRows - 1;
  while (last >= 0 && rows[last].empty()) --last;
  // Empty rows above the last used one stay as bare line ends, so a line's place in the picture is
  // its row on the screen.
  for (int r = 0; r <= last; ++r) out += rows[r] + "\n";
  return out;
}

std::string Characters() {
  return Picture([](Cell cell) { return static_cast<char>(cell.character); });
}

// Attribute 07 shows as a blank, 1E as 'y' (yellow on blue), 4F as 'w' (white on red).
std::string Attributes() {
  return Picture([](Cell cell) {
    static const std::map<std::uint8_t, char> legend = {{0x07, ' '}, {0x1E, 'y'}, {0x4F, 'w'}};
    auto found = legend.find(cell.attribute);
    // An attribute missing from the legend shows as '?', so an unexpected colour fails the
    // comparison instead of passing for a blank.
    return found == legend.end() ? '?' : found->second;
  });
}

// A position relative to the window, counted from 1. CursorPosition counts from 0 on the whole
// screen: with a window starting at column 20, row 5, its home is {1, 1} here and column 19, row 4
// there.
struct Cursor {
  int x, y;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};
Cursor Where() { return {con::WhereX(), con::WhereY()}; }

class ConsoleTest : public testing::Test {
 protected:
  // Cells, window, attribute and cursor are shared by the whole program, so each test starts from
  // a reset screen and leaves one behind.
  void SetUp() override { ResetScreen(); }
  void TearDown() override { ResetScreen(); }

  // Rows 1-8 hold A..H sixteen times each, so that moved rows and untouched cells show.
  static void RowLetters() {
    for (int r = 1; r <= 8; ++r) {
      con::GotoXY(1, r);
      con::Write(std::string(16, static_cast<char>('A' + r - 1)));
    }
  }

  // Rows 1-8 hold ABCDEFGHIJKLMNOP, so that columns outside the window show.
  static void ColumnLetters() {
    for (int r = 1; r <= 8; ++r) {
      con::GotoXY(1, r);
      con::Write("ABCDEFGHIJKLMNOP");
    }
  }

  // Ten columns (5-14) by four rows (3-6).
  static void SmallWindow() { con::SetWindow(5, 3, 14, 6); }
};

TEST_F(ConsoleTest, WritingWrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
  ColumnLetters();
  SmallWindow();
  con::SetAttribute(0x1E);
  // The window holds 40 cells and the text has 45 characters. Filling the last cell scrolls the
  // ten digits out at once, and EFGHI goes on the new bottom row, leaving the cursor in column 6.
  // That row is coloured over its full width, since scrolling fills it with the current attribute.
  con::Write("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHI");

  EXPECT_EQ(Characters(),
            "ABCDEFGHIJKLMNOP\n"
            "ABCDEFGHIJKLMNOP\n"
            "ABCDabcdefghijOP\n"
            "ABCDklmnopqrstOP\n"
            "ABCDuvwxyzABCDOP\n"
            "ABCDEFGHI     OP\n"
            "ABCDEFGHIJKLMNOP\n"
            "ABCDEFGHIJKLMNOP\n");
  EXPECT_EQ(Attributes(),
            "\n"
            "\n"
            "    yyyyyyyyyy\n"
            "    yyyyyyyyyy\n"
            "    yyyyyyyyyy\n"
            "    yyyyyyyyyy\n");
  EXPECT_EQ(Where(), (Cursor{6, 4}));
}

TEST_F(ConsoleTest, TheLastCellOfTheScreenScrollsTheWholeScreen) {
  con::Write("top");
  con::GotoXY(80, 25);
  con::SetAttribute(0x4F);
  // The x lands in the last cell and the wrap scrolls immediately: "top" leaves the screen, x
  // moves up to row 24, and row 25 is blank in attribute 4F with the cursor at its start.
  con::Write("x");

  std::string expected(23, '\n');
  expected += std::string(79, ' ') + "x\n";
  EXPECT_EQ(Characters(), expected);
  EXPECT_EQ(Attributes(), std::string(23, '\n') + std::string(79, ' ') + "w\n" +
                              std::string(80, 'w') + "\n");
  EXPECT_EQ(Where(), (Cursor{1, 25}));
}

// Control bytes inside the small window, starting at its top left, attribute 07.
struct WriteCase {
  // It becomes part of the test's name, where the test library accepts only letters, digits and
  // underscores.
  const char* name;
  // A string with its own length, not a C string, because one case writes a zero byte.
  std::string bytes;
  std::string characters;
  Cursor cursor;
};

class ConsoleWriteTest : public ConsoleTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(ConsoleWriteTest, ControlBytes) {
  // The window's home is screen column 5, row 3, which is why the expected pictures begin with two
  // line ends and four blanks.
  SmallWindow();
  con::Write(GetParam().bytes);
  EXPECT_EQ(Characters(), GetParam().characters);
  EXPECT_EQ(Where(), GetParam().cursor);
}

// In the left-edge case the third backspace has nowhere to go, so X replaces the a and the cursor
// ends in column 2. In the scrolling case the fourth line feed comes on the window's fourth row
// and pushes out the 1. The length 11 is two line ends, four blanks, four bytes and a line end.
INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleWriteTest,
    testing::Values(
        WriteCase{"BackspaceMovesLeftWithoutErasing", "abc\b", "\n\n    abc\n", {3, 1}},
        WriteCase{"BackspaceOverwrites", "abc\bX", "\n\n    abX\n", {4, 1}},
        WriteCase{"BackspaceStopsAtTheWindowsLeftEdge", "ab\b\b\bX", "\n\n    Xb\n", {2, 1}},
        WriteCase{"LineFeedKeepsTheColumn", "ab\ncd", "\n\n    ab\n      cd\n", {5, 2}},
        WriteCase{"CarriageReturnGoesToTheWindowsLeftEdge", "abc\rX", "\n\n    Xbc\n", {2, 1}},
        WriteCase{"LineFeedAtTheBottomScrollsTheWindow", "1\r\n2\r\n3\r\n4\r\n5",
                  "\n\n    2\n    3\n    4\n    5\n", {2, 4}},
        WriteCase{"BellIsNoGlyph", "a\ab", "\n\n    ab\n", {3, 1}},
        WriteCase{"OtherControlBytesAreGlyphs", std::string("\x01\x1b\x7f\x00", 4),
                  std::string("\n\n    \x01\x1b\x7f\x00\n", 11), {5, 1}}),
    [](const testing::TestParamInfo<WriteCase>& param) { return std::string(param.param.name); });

TEST_F(ConsoleTest, WriteLineEndsTheLine) {
  SmallWindow();
  con::WriteLine("ab");
  con::Write("c");
  EXPECT_EQ(Characters(), "\n\n    ab\n    c\n");
}

TEST_F(ConsoleTest, ClearToEndOfLineStopsAtTheWindowsRightEdge) {
  ColumnLetters();
  SmallWindow();
  // Window position (4, 2) is screen column 8, row 4. Seven cells are cleared, columns 8 to 14, so
  // H to N go while O and P stay; the cursor does not move.
  con::GotoXY(4, 2);
  con::SetAttribute(0x4F);
  con::ClearToEndOfLine();

  EXPECT_EQ(Characters(),
            "ABCDEFGHIJKLMNOP\n"
            "ABCDEFGHIJKLMNOP\n"
            "ABCDEFGHIJKLMNOP\n"
            "ABCDEFG       OP\n"
            "ABCDEFGHIJKLMNOP\n"
            "ABCDEFGHIJKLMNOP\n"
            "ABCDEFGHIJKLMNOP\n"
            "ABCDEFGHIJKLMNOP\n");
  EXPECT_EQ(Attributes(), "\n\n\n       wwwwwww\n");
  EXPECT_EQ(Where(), (Cursor{4, 2}));
}

TEST_F(ConsoleTest, ClearWindowBlanksOnlyTheWindowAndHomesTheCursor) {
  ColumnLetters();
  SmallWindow();
  // The cursor is moved away from home first, so that its return shows.
  con::GotoXY(3, 3);
  con::SetAttribute(0x1E);
  con::ClearWindow();

  EXPECT_EQ(Characters(),
            "ABCDEFGHIJKLMNOP\n"
            "ABCDEFGHIJKLMNOP\n"
            "ABCD          OP\n"
            "ABCD          OP\n"
            "ABCD          OP\n"
            "ABCD          OP\n"
            "ABCDEFGHIJKLMNOP\n"
            "ABCDEFGHIJKLMNOP\n");
  EXPECT_EQ(Attributes(),
            "\n\n"
            "    yyyyyyyyyy\n"
            "    yyyyyyyyyy\n"
            "    yyyyyyyyyy\n"
            "    yyyyyyyyyy\n");
  EXPECT_EQ(Where(), (Cursor{1, 1}));
}

TEST_F(ConsoleTest, InsertLinePushesTheWindowsRowsDownAndDropsItsLastRow) {
  RowLetters();
  SmallWindow();
  // Window row 2 is screen row 4. Column 7 shows that the row moves over the window's full width
  // wherever the cursor stands, and that the cursor keeps its place.
  con::GotoXY(7, 2);
  con::SetAttribute(0x1E);
  // Only the new row takes the current attribute; the rows pushed down keep theirs, and the Fs of
  // the window's last row are lost.
  con::InsertLine();

  EXPECT_EQ(Characters(),
            "AAAAAAAAAAAAAAAA\n"
            "BBBBBBBBBBBBBBBB\n"
            "CCCCCCCCCCCCCCCC\n"
            "DDDD          DD\n"
            "EEEEDDDDDDDDDDEE\n"
            "FFFFEEEEEEEEEEFF\n"
            "GGGGGGGGGGGGGGGG\n"
            "HHHHHHHHHHHHHHHH\n");
  EXPECT_EQ(Attributes(), "\n\n\n    yyyyyyyyyy\n");
  EXPECT_EQ(Where(), (Cursor{7, 2}));
}

TEST_F(ConsoleTest, DeleteLinePullsTheWindowsRowsUpAndBlanksItsLastRow) {
  RowLetters();
  SmallWindow();
  con::GotoXY(7, 2);
  con::SetAttribute(0x1E);
  // The Es and Fs move up one row inside the window and the row left free at the bottom is blanked
  // in 1E. The Cs above the cursor are not touched.
  con::DeleteLine();

  EXPECT_EQ(Characters(),
            "AAAAAAAAAAAAAAAA\n"
            "BBBBBBBBBBBBBBBB\n"
            "CCCCCCCCCCCCCCCC\n"
            "DDDDEEEEEEEEEEDD\n"
            "EEEEFFFFFFFFFFEE\n"
            "FFFF          FF\n"
            "GGGGGGGGGGGGGGGG\n"
            "HHHHHHHHHHHHHHHH\n");
  EXPECT_EQ(Attributes(), "\n\n\n\n\n    yyyyyyyyyy\n");
}

TEST_F(ConsoleTest, GotoXYIsWindowRelativeAndIgnoredOutsideTheWindow) {
  SmallWindow();
  con::GotoXY(10, 4);
  ASSERT_EQ(Where(), (Cursor{10, 4}));
  // Written at screen column 14, row 6, the # ends up in row 5 after the scroll. The * below goes
  // to window position (3, 2), screen column 7, row 4.
  con::Write("#");  // the window's last cell: wraps and scrolls
  con::GotoXY(3, 2);
  // One step beyond each of the four edges, and a negative column; each must leave the cursor
  // where it was.
  for (Cursor outside : {Cursor{0, 1}, Cursor{1, 0}, Cursor{11, 1}, Cursor{1, 5}, Cursor{-3, 2}}) {
    con::GotoXY(outside.x, outside.y);
    EXPECT_EQ(Where(), (Cursor{3, 2})) << "GotoXY(" << outside.x << ", " << outside.y << ")";
  }
  con::Write("*");
  EXPECT_EQ(Characters(), "\n\n\n      *\n             #\n");
}

TEST_F(ConsoleTest, SetWindowTakesValidWindowsOnlyAndHomesTheCursor) {
  con::GotoXY(9, 9);
  con::SetWindow(20, 5, 30, 10);
  EXPECT_EQ(CursorPosition().column, 19);
  EXPECT_EQ(CursorPosition().row, 4);
  EXPECT_EQ(Where(), (Cursor{1, 1}));

  // Each window breaks a single rule: an edge off the screen, left beyond right, or top beyond
  // bottom. The window set before has to survive all of them.
  for (con::Window bad : {con::Window{0, 1, 80, 25}, con::Window{1, 1, 81, 25},
                          con::Window{1, 0, 80, 25}, con::Window{1, 1, 80, 26},
                          con::Window{10, 1, 9, 25}, con::Window{1, 10, 80, 9}}) {
    con::SetWindow(bad.left, bad.top, bad.right, bad.bottom);
    con::Window now = con::CurrentWindow();
    EXPECT_EQ(now.left, 20);
    EXPECT_EQ(now.top, 5);
    EXPECT_EQ(now.right, 30);
    EXPECT_EQ(now.bottom, 10);
  }
  con::SetWindow(7, 7, 7, 7);  // a single cell is a window
  EXPECT_EQ(con::CurrentWindow().right, 7);
  EXPECT_EQ(Where(), (Cursor{1, 1}));
}

TEST_F(ConsoleTest, ChangesAreMarkedForTheView) {
  ClearScreenChange();
  con::SetAttribute(0x1E);
  // A new attribute affects later writes only and alters no cell, so there is nothing to draw yet.
  EXPECT_FALSE(ScreenChangePending());
  con::Write("x");
  EXPECT_TRUE(ScreenChangePending());
  ClearScreenChange();
  con::GotoXY(5, 5);
  EXPECT_TRUE(ScreenChangePending()) << "a cursor move is a change to draw";
  ClearScreenChange();
  ScreenMemory()[0] = Cell{'y', 0x4F};
  // A direct write to the screen memory goes unnoticed by the console, so the writer has to report
  // it.
  ScreenChanged();
  EXPECT_TRUE(ScreenChangePending());
}

}  // namespace
}  // namespace platform
