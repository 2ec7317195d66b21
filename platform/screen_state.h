// What the sysop's view and tests need of the screen memory beyond the console services: the
// absolute cursor, the "changed since last drawn" mark, and a reset to the power-on screen.
#pragma once

#include <string>

namespace platform {

struct ScreenPosition {
  int column;  // 0-based, absolute
  int row;
};
ScreenPosition CursorPosition();

// Cells or the cursor changed since the view last drew them.
bool ScreenChangePending();
void ClearScreenChange();

// Blank screen in attribute 7, full-screen window, cursor home, attribute 7.
void ResetScreen();

// The screen as the dump file holds it: 25 rows of 80 code-page-437 bytes, each with CR LF.
std::string ScreenDumpText();

}  // namespace platform
