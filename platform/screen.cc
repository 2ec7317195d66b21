// The PC text screen: 80 x 25 cells and the console text services on it.  The cursor is kept
// in absolute 0-based coordinates; the window is in absolute 1-based ones, as callers give it.
// Every change sets a mark that the sysop's view takes when it draws.
#include "platform/screen.h"

#include <algorithm>
#include <cstdlib>

#include "platform/screen_state.h"
#include "platform/terminal_view.h"

namespace platform {
namespace {

struct ScreenState {
  ScreenCells cells{};
  console::Window window{1, 1, kScreenColumns, kScreenRows};
  int column = 0;
  int row = 0;
  std::uint8_t attribute = 7;
  bool changed = true;
  bool dumpAtExitRegistered = false;  // kept by ResetScreen: atexit runs once per program
};
ScreenState screen;

void DumpAtExit() { DumpScreenIfAsked(); }

void RegisterDumpAtExit() {
  if (screen.dumpAtExitRegistered) return;
  screen.dumpAtExitRegistered = true;
  std::atexit(DumpAtExit);
}

void Touch() {
  screen.changed = true;
  RegisterDumpAtExit();
}

int Left() { return screen.window.left - 1; }
int Right() { return screen.window.right - 1; }
int Top() { return screen.window.top - 1; }
int Bottom() { return screen.window.bottom - 1; }

Cell& At(int column, int row) { return screen.cells[row * kScreenColumns + column]; }

void BlankRow(int row, int fromColumn) {
  for (int c = fromColumn; c <= Right(); ++c) At(c, row) = Cell{' ', screen.attribute};
}

void CopyRow(int to, int from) {
  std::copy_n(&At(Left(), from), Right() - Left() + 1, &At(Left(), to));
}

// Rows first..Bottom() of the window move up one; the bottom row comes in blank.  A window as
// wide as the screen is one block of rows, moved at once.
void ScrollUpFrom(int first) {
  if (Left() == 0 && Right() == kScreenColumns - 1) {
    Cell* const cells = screen.cells.data();
    std::copy(cells + (first + 1) * kScreenColumns, cells + (Bottom() + 1) * kScreenColumns,
              cells + first * kScreenColumns);
  } else {
    for (int r = first; r < Bottom(); ++r) CopyRow(r, r + 1);
  }
  BlankRow(Bottom(), Left());
}

// Rows first..Bottom() of the window move down one; row first comes in blank.
void ScrollDownFrom(int first) {
  for (int r = Bottom(); r > first; --r) CopyRow(r, r - 1);
  BlankRow(first, Left());
}

void LineFeed() {
  if (screen.row < Bottom()) {
    ++screen.row;
  } else {
    ScrollUpFrom(Top());
  }
}

void PutGlyph(std::uint8_t b) {
  At(screen.column, screen.row) = Cell{b, screen.attribute};
  if (screen.column < Right()) {
    ++screen.column;
  } else {
    screen.column = Left();
    LineFeed();
  }
}

bool IsControl(std::uint8_t b) { return b == 7 || b == 8 || b == 10 || b == 13; }

void PutByte(std::uint8_t b) {
  switch (b) {
    case 7: TerminalBell(); break;
    case 8: if (screen.column > Left()) --screen.column; break;
    case 10: LineFeed(); break;
    case 13: screen.column = Left(); break;
    default: PutGlyph(b); break;
  }
}

}  // namespace

ScreenCells& ScreenMemory() {
  RegisterDumpAtExit();
  return screen.cells;
}

void ScreenChanged() { Touch(); }

ScreenPosition CursorPosition() { return {screen.column, screen.row}; }

bool ScreenChangePending() { return screen.changed; }
void ClearScreenChange() { screen.changed = false; }

void ResetScreen() {
  bool registered = screen.dumpAtExitRegistered;
  screen = ScreenState{};
  screen.cells.fill(Cell{});
  screen.dumpAtExitRegistered = registered;
}

std::string ScreenDumpText() {
  std::string text;
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) text.push_back(static_cast<char>(At(c, r).character));
    text += "\r\n";
  }
  return text;
}

namespace console {

void SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows) return;
  if (left > right || top > bottom) return;
  screen.window = {left, top, right, bottom};
  screen.column = Left();
  screen.row = Top();
  Touch();
}

Window CurrentWindow() { return screen.window; }

void GotoXY(int column, int row) {
  int c = Left() + column - 1;
  int r = Top() + row - 1;
  if (column < 1 || row < 1 || c > Right() || r > Bottom()) return;
  screen.column = c;
  screen.row = r;
  Touch();
}

int WhereX() { return screen.column - Left() + 1; }
int WhereY() { return screen.row - Top() + 1; }

void SetAttribute(std::uint8_t attribute) { screen.attribute = attribute; }
std::uint8_t Attribute() { return screen.attribute; }

void ClearWindow() {
  for (int r = Top(); r <= Bottom(); ++r) BlankRow(r, Left());
  screen.column = Left();
  screen.row = Top();
  Touch();
}

void ClearToEndOfLine() {
  BlankRow(screen.row, screen.column);
  Touch();
}

void InsertLine() {
  ScrollDownFrom(screen.row);
  Touch();
}

void DeleteLine() {
  ScrollUpFrom(screen.row);
  Touch();
}

void Write(std::string_view cp437) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(cp437.data());
  const std::size_t size = cp437.size();
  for (std::size_t i = 0; i < size;) {
    if (IsControl(bytes[i])) {
      PutByte(bytes[i++]);
      continue;
    }
    // Characters up to the window's right edge go into the row at once.
    const auto room = static_cast<std::size_t>(std::max(Right() - screen.column + 1, 1));
    std::size_t n = 0;
    while (n < room && i + n < size && !IsControl(bytes[i + n])) ++n;
    Cell* const cells = &At(screen.column, screen.row);
    for (std::size_t k = 0; k < n; ++k) cells[k] = Cell{bytes[i + k], screen.attribute};
    i += n;
    screen.column += static_cast<int>(n);
    if (screen.column > Right()) {
      screen.column = Left();
      LineFeed();
    }
  }
  Touch();
}

void WriteLine(std::string_view cp437) {
  Write(cp437);
  Write("\r\n");
}

}  // namespace console
}  // namespace platform
