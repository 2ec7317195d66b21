/*
 * Takes a caller through one message: choosing a colour, drawing the edit screen, editing seven
 * lines in place, and confirming the save. The text lives in local variables until the caller
 * agrees, and is then handed to WriteBulletin with the colour. Drawing and editing share no state
 * but the screen itself, so the row and column constants must match what DrawEditScreen puts
 * there.
 */
#include "door/message_entry.h"

#include "door/bulletin.h"
#include "door/message_board.h"
#include "door/wall_commit.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/text_device.h"
#include "kit/util/text.h"

namespace door {
namespace {

// The box's left edge is in column 7 and its inside covers 8 to 71. A field of 60 from column 10
// ends at 69, which leaves two blanks on either side.
constexpr int kEditColumn = 10;      // the first column of each line's field
constexpr int kFirstLineRow = 6;     // line 1's row
constexpr int kBoxWidth = 64;        // inside the box's edges
constexpr char kHorizontal = '\xC4';  // code-page-437 box lines
constexpr char kVertical = '\xB3';

// The box's inside: black on light grey through the text device's attribute codes.
constexpr std::string_view kBoxInside = "`a0:`b7:";

}  // namespace

std::int16_t AskColour() {
  kit::ClearScreen();
  kit::SetForeground(15);
  // Starts at 1, so black is not offered although kColourNames has it at index 0.
  for (int n = 1; n <= 15; ++n) {
    kit::SetForeground(static_cast<std::uint8_t>(n));
    // Starts the second column: 9 goes to row 1 beside colour 1, and 15 to row 7.
    if (n > 8) kit::MoveCursor(35, n - 8);
    kit::StandardWriteLine(kit::NumberText(n) + ") " + std::string(kColourNames[static_cast<std::size_t>(n)]));
  }
  for (;;) {
    // The question has a fixed row below the list, so asking again overwrites the refused answer
    // and the list stays in view.
    kit::MoveCursor(1, 11);
    kit::ClearToEndOfLine();
    kit::SetForeground(15);
    kit::StandardWrite("Which Color do you want to use for your message? ");
    // An answer without any digits reads as 16 and is asked again.
    const std::int32_t colour = kit::CleanNumber(kit::StandardReadLine(), "16");
    if (colour >= 1 && colour <= 15) return static_cast<std::int16_t>(colour);
  }
}

void DrawEditScreen() {
  const std::string blanks80 = kit::RepeatChar(' ', 80);
  kit::ClearScreen();
  kit::SetBackground(7);
  // Clearing each row after the background is set paints 21 rows grey. Row 22 is left for the
  // question of AskSave.
  for (int row = 1; row <= 21; ++row) {
    kit::ClearToEndOfLine();
    kit::StandardWriteLine("");
  }
  kit::MoveCursor(1, 1);
  kit::SetForeground(12);
  kit::SetBackground(7);
  // Two runs of 80 blanks rely on the wrap at column 80 to fill rows 1 and 2; the title is then
  // written over the second.
  kit::StandardWrite(blanks80);
  kit::StandardWrite(blanks80);
  kit::MoveCursor(1, 2);
  kit::StandardWriteLine("`c:-=- Tamrick Software Parlosign v1.10\xE2 -=-");
  kit::StandardWrite(blanks80);
  kit::StandardWrite(blanks80);

  kit::SetForeground(15);
  kit::StandardWrite("      .");
  kit::SetForeground(0);
  kit::StandardWriteLine(kit::RepeatChar(kHorizontal, kBoxWidth) + ".");
  // Draws one row for each line that EditLines can reach, so both follow kLinesPerScreen.
  for (int line = 1; line <= kLinesPerScreen; ++line) {
    kit::ClearToEndOfLine();
    kit::SetForeground(15);
    kit::StandardWrite(std::string("      ") + kVertical);
    kit::StandardWriteLine(std::string(kBoxInside) + kit::RepeatChar(' ', kBoxWidth) + kVertical);
  }
  // A code character that starts no code shows as itself: the box's lower-left corner.
  kit::SetForeground(15);
  kit::StandardWrite("      `" + kit::RepeatChar(kHorizontal, kBoxWidth));
  kit::SetForeground(0);
  kit::StandardWriteLine("'");

  kit::StandardWriteLine("                  Use the following keys to edit this screen:");
  kit::StandardWriteLine("");
  kit::StandardWriteLine("                   \xFE The cursor keys, ^Left, ^Right, Home, End.");
  kit::StandardWriteLine("                   \xFE ^Y, Delete, Backspace, Insert.");
  kit::StandardWriteLine("                   \xFE Enter.");
  kit::StandardWriteLine("                   \xFE Press Escape to stop editing.");
}

EnteredLines EditLines() {
  // Leaves out the control characters below 32, so none of them can get into a message.
  static const kit::CharSet allowed = kit::CharRange(32, 255);
  static const kit::CharSet exits = kit::CharsOf("\x01\x02\r\x1b");
  // Working copies that outlast each EditField call, so a line still has its text when the caller
  // comes back to it.
  std::array<std::string, kLinesPerScreen> lines;
  int current = 1;
  for (bool editing = true; editing;) {
    kit::SetBackground(7);
    kit::SetForeground(15);
    kit::MoveCursor(kEditColumn, current + kFirstLineRow - 1);
    // Edits the current line until an exit key, whose code decides what happens next. kLineLength
    // has to agree with the 60 characters that EnteredLines can hold.
    switch (kit::EditField(lines[static_cast<std::size_t>(current - 1)], kLineLength, allowed, exits, ' ')) {
      case kit::kEditUp:
        if (current > 1) --current;
        break;
      case kit::kEditDown:
        if (current < kLinesPerScreen) ++current;
        break;
      case '\r':
        current = current == kLinesPerScreen ? 1 : current + 1;
        break;
      default:  // Esc
        editing = false;
        break;
    }
  }
  EnteredLines entered;
  for (std::size_t l = 0; l < entered.size(); ++l) entered[l] = lines[l];
  return entered;
}

bool AskSave() {
  for (;;) {
    kit::SetBackground(0);
    kit::MoveCursor(25, 22);
    kit::StandardWriteLine("Save This Message? (Y/n)");
    const std::uint8_t key = kit::ReadKeyWait();
    // A zero announces an extended key, whose second code must be read too. Left waiting, a second
    // code of 89 would be taken for "Y" and save the message.
    if (key == 0) {
      kit::ReadKeyWait();  // an extended key asks again
      continue;
    }
    if (key == 'Y' || key == 'y' || key == '\r') return true;
    if (key == 'N' || key == 'n') return false;
  }
}

void EnterMessage() {
  const std::int16_t colour = AskColour();
  DrawEditScreen();
  const EnteredLines lines = EditLines();
  // Runs before the question is asked, and so also for a message the caller then declines.
  PrepareSave(BoardFileName());
  if (AskSave()) WriteBulletin(lines, colour);
}

}  // namespace door
