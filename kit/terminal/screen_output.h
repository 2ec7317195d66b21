// Colours, cursor moves and clears on the local screen and the caller's terminal.  Each
// operation acts on the local screen at once and sends the codes of the caller's emulation
// (AVATAR, ANSI or plain text), only when they change something.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kit {

// Entry n is the ANSI colour of PC colour n, and the PC colour of ANSI colour n.
inline constexpr std::array<std::uint8_t, 8> AnsiColourMap{0, 4, 2, 6, 1, 5, 3, 7};

struct ScreenOutputState {
  std::uint8_t RemoteAttribute = 7;  // what the caller's terminal is known to show
  bool InsertMode = false;           // the AVATAR insert mode
  bool showingNodeMessage = false;   // a clear inside the message does not show it again
  bool nodeMessageRefused = false;   // something that is no message could not be removed
};
extern ScreenOutputState& screenOutput;  // the run's (run.h)

// The local console's current attribute: what the local screen writes with and what the
// program wants the caller to see.
std::uint8_t LocalAttribute();
void SetLocalAttribute(std::uint8_t attribute);

void SetForeground(std::uint8_t colour);
void SetBackground(std::uint8_t colour);
void SetLowIntensity();
void SetHighIntensity();
void SyncAttribute();

void MoveCursor(int column, int row);  // 1-based, within the window
void ClearScreen();
void ClearToEndOfLine();
void RepeatCharacter(char c, int count);
int CursorColumn();  // window-relative, 1-based
int CursorRow();

// A saved rectangle of the local screen: the 8-byte header, then the cells.
using ScreenSave = std::vector<std::uint8_t>;
ScreenSave SaveScreenArea(int column, int row, int width, int height);
void RestoreScreenArea(ScreenSave block);

void ShowNodeMessage();
bool StatusLineShown();  // pages 1 to 9 hold rows 24 and 25; page 10 hides the status line
void ResetScreenColours();  // the colour 7 on both screens at start-up

}  // namespace kit
