// Test support: the caller's ANSI terminal as an 80 x 25 screen.  What the caller received is
// shown by the kit's own interpreter of those codes on a fresh screen, which is left fresh
// afterwards, so an in-process test calls this only once the door's screen is done with.
#pragma once

#include <string>
#include <vector>

#include "platform/screen.h"

namespace testsupport {

struct CallerView {
  platform::ScreenCells cells;
  int cursorColumn = 1;  // 1-based
  int cursorRow = 1;
};
CallerView CallerCells(const std::string& received);
// The rows with trailing blanks removed.
std::vector<std::string> CallerScreen(const std::string& received);

}  // namespace testsupport
