// The local screen as the parsers' sink: the platform's console for the text window, its
// screen memory for what the console has no call for (fills, shifts within a row).
#include "kit/terminal/screen_sink.h"

#include <algorithm>

#include "kit/session/run.h"
#include "platform/screen.h"
#include "platform/screen_state.h"

namespace kit {
namespace {

namespace console = platform::console;

// Holds no state of its own: cursor, window and attribute live in the platform. The console calls
// count positions from the text window, while the direct cell writes index the whole screen.
class LocalSink final : public ScreenSink {
 public:
  int Column() override { return console::WhereX(); }
  int Row() override { return console::WhereY(); }
  void MoveTo(int column, int row) override { console::GotoXY(column, row); }
  std::uint8_t Attribute() override { return console::Attribute(); }
  void SetAttribute(std::uint8_t attribute) override { console::SetAttribute(attribute); }
  void Put(std::string_view cp437) override { console::Write(cp437); }
  void ClearWindow() override { console::ClearWindow(); }
  void ClearToEndOfLine() override { console::ClearToEndOfLine(); }
  void InsertLine() override { console::InsertLine(); }
  void DeleteLine() override { console::DeleteLine(); }

  void ScrollArea(bool up, int lines, int left, int top, int right, int bottom) override {
    const console::Window old = console::CurrentWindow();
    const int x = console::WhereX(), y = console::WhereY();
    console::SetWindow(left, top, right, bottom);
    const console::Window area = console::CurrentWindow();
    // An area of rows 5 to 10 has 6 rows, so a request for 200 lines runs 6 times.
    const int n = std::min(lines, area.bottom - area.top + 1);  // more lines change nothing more
    if (lines == 0) console::ClearWindow();
    if (up) {
      console::GotoXY(1, area.bottom - area.top + 1);
      // The cursor stands on the area's bottom row, where each line end scrolls the area up by
      // one.
      for (int i = 0; i < n; ++i) console::Write("\r\n");
    } else {
      console::GotoXY(1, 1);
      for (int i = 0; i < n; ++i) console::InsertLine();
    }
    console::SetWindow(old.left, old.top, old.right, old.bottom);
    console::GotoXY(x, y);
  }

  void Fill(int column, int row, int columns, int rows, std::uint8_t c, std::uint8_t a) override {
    platform::ScreenCells& cells = platform::ScreenMemory();
    for (int r = row; r < row + rows; ++r) {
      for (int col = column; col < column + columns; ++col) {
        // Row and column are 1-based on the whole screen: row 2, column 1 is index kScreenColumns.
        cells[(r - 1) * platform::kScreenColumns + (col - 1)] = platform::Cell{c, a};
      }
    }
    platform::ScreenChanged();
  }

  void ShiftRight() override {
    platform::ScreenCells& cells = platform::ScreenMemory();
    const platform::ScreenPosition at = platform::CursorPosition();
    platform::Cell* row = &cells[at.row * platform::kScreenColumns];
    // Runs from the right edge so that each cell is copied before it is overwritten: "abc" with
    // the cursor on a becomes "aab", and the row's last cell drops off.
    for (int c = platform::kScreenColumns - 1; c > at.column; --c) row[c] = row[c - 1];
    platform::ScreenChanged();
  }

  void ShiftLeft(std::uint8_t a) override {
    platform::ScreenCells& cells = platform::ScreenMemory();
    const platform::ScreenPosition at = platform::CursorPosition();
    platform::Cell* row = &cells[at.row * platform::kScreenColumns];
    // Runs left to right for the same reason; the cell under the cursor is lost.
    for (int c = at.column; c < platform::kScreenColumns - 1; ++c) row[c] = row[c + 1];
    row[platform::kScreenColumns - 1] = platform::Cell{' ', a};
    platform::ScreenChanged();
  }

  int AbsoluteColumn() override { return platform::CursorPosition().column + 1; }
  int AbsoluteRow() override { return platform::CursorPosition().row + 1; }
};

}  // namespace

ScreenSink& LocalScreenSink() {
  static LocalSink sink;
  return sink;
}

// Looked up on each call, so a sink set in the run takes effect at the next call.
ScreenSink& Sink() { return theRun.screenSink != nullptr ? *theRun.screenSink : LocalScreenSink(); }

}  // namespace kit
