// The screen operations that the byte parsers hand on: the AVATAR filter and the local ANSI
// interpreter turn the caller's bytes into these and nothing else touches the screen for them.
// The local screen carries them out (LocalScreenSink); a test may put a sink of its own in
// the run record's place to see the operations alone.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  // The cursor, 1-based in the current text window; a move outside the window is ignored.
  virtual int Column() = 0;
  virtual int Row() = 0;
  virtual void MoveTo(int column, int row) = 0;
  // The colour of what is written next.
  virtual std::uint8_t Attribute() = 0;
  virtual void SetAttribute(std::uint8_t attribute) = 0;
  // Glyphs and the PC's control bytes at the cursor, as the console writes them.
  virtual void Put(std::string_view cp437) = 0;
  virtual void ClearWindow() = 0;
  virtual void ClearToEndOfLine() = 0;
  virtual void InsertLine() = 0;  // at the cursor row
  virtual void DeleteLine() = 0;
  // Scrolls the absolute area (1-based, inclusive) by lines, up or down; 0 clears it.  The
  // window and the cursor stay as they were.
  virtual void ScrollArea(bool up, int lines, int left, int top, int right, int bottom) = 0;
  // Cells of rows x columns from the absolute 1-based column and row become c in attribute a.
  virtual void Fill(int column, int row, int columns, int rows, std::uint8_t c, std::uint8_t a) = 0;
  // The cursor's row from the cursor on: one cell right (the last cell is lost), or one cell
  // left with a blank in attribute a coming in at the right edge.
  virtual void ShiftRight() = 0;
  virtual void ShiftLeft(std::uint8_t a) = 0;
  // The cursor in absolute 1-based screen coordinates.
  virtual int AbsoluteColumn() = 0;
  virtual int AbsoluteRow() = 0;
};

// The local screen's sink: the platform's console and screen memory.
ScreenSink& LocalScreenSink();

// Where the parsers hand their operations: the run's sink, the local screen unless a test
// put another in.
ScreenSink& Sink();

}  // namespace kit
