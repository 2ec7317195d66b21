// The PC text screen: 80 x 25 cells of code-page-437 character and attribute, and the console
// text services that act on it (window, cursor, attribute, clears, line insert and delete,
// character output with control characters, wrap and scroll).
//
// When standard input and output are a terminal that is not the caller's line, the screen
// memory is drawn there with ncursesw; otherwise the console is headless and the screen is
// only kept in memory.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;
  friend bool operator==(const Cell&, const Cell&) = default;
};

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
using ScreenCells = std::array<Cell, kScreenColumns * kScreenRows>;

// Screen memory for direct writes (status line, area save and restore); row-major, 0-based.
// Callers that write here call ScreenChanged() so that the sysop's view is redrawn.
ScreenCells& ScreenMemory();
void ScreenChanged();

namespace console {

// Text window in absolute 1-based screen coordinates; the cursor goes to its top left.
void SetWindow(int left, int top, int right, int bottom);
struct Window { int left, top, right, bottom; };
Window CurrentWindow();

void GotoXY(int column, int row);  // window-relative, 1-based; outside the window: ignored
int WhereX();                      // window-relative cursor column
int WhereY();                      // window-relative cursor row

void SetAttribute(std::uint8_t attribute);
std::uint8_t Attribute();

void ClearWindow();       // fills the window with blanks in the current attribute, cursor home
void ClearToEndOfLine();  // from the cursor to the window's right edge
void InsertLine();        // at the cursor row; the window's last row falls off
void DeleteLine();        // at the cursor row; a blank row comes in at the bottom

// Writes bytes as the PC console did: 7 bell, 8 backspace, 10 line feed, 13 carriage return;
// everything else is a glyph; wrap at the window's right edge, scroll at its bottom.
void Write(std::string_view cp437);
void WriteLine(std::string_view cp437);  // Write, then CR LF

}  // namespace console

// The sysop's view.  StartView decides once between a terminal and headless; the view leaves
// the terminal showing the last screen when the program ends.
void StartView();
void StopView();         // back to headless, e.g. when the caller's line turns out to be stdio
void KeepViewOff();      // decided: the terminal is the caller's, nothing is drawn on it
bool ViewActive();
void ShowScreenIfNeverViewed();  // at the end: the screen as plain lines when nothing drew it
void RefreshView();      // draws changed cells if the last draw was a few tens of ms ago
void RefreshViewNow();   // draws changed cells at once (the door is about to wait)
int ViewInputDescriptor();  // descriptor of the sysop's keyboard, -1 when headless

// Writes the screen memory as 25 lines of 80 characters (CR LF after each) to the file named
// by PARLOSIGN_SCREEN_DUMP, if set; done at program end, for scripts and tests.
void DumpScreenIfAsked();

}  // namespace platform
