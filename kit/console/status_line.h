// The sysop's status line: the bottom two rows of the local screen, written straight into
// screen memory and never sent to the caller.  Ten pages, F1 to F10; page 10 hides the line
// and gives the door's output all 25 rows, the others leave it rows 1 to 23.  The page on show
// is ExitInfoRecord.statusPage, so the door starts with the BBS's page and hands it back.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/counted_string.h"

namespace kit {

struct StatusLineState {
  // Texts the door program may replace: the help lines of page 9 and the door's page 8.
  CountedString<80> StatusHelpLine1{
      "ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS"};
  CountedString<80> StatusHelpLine2{
      "     [S]ecurity [O]verride Paging  \x18-Inc Time \x19-Dec Time  [F1]-[F7]=Extra Stats"};
  CountedString<80> DoorTitleLine;
  CountedString<80> DoorSecondLine;

  // The live fields as last drawn: minutes left and chat mark on page 1, the clock on page 4.
  std::uint16_t drawnMinutesLeft = 0;
  bool drawnWantsChat = false;
  std::uint32_t clockDrawnAt = 0;  // the tick counter at the last clock drawing
};
extern StatusLineState& statusLine;  // the run's (run.h)

// The door's own texts of the status line, each cut at 80 characters.
void SetStatusTexts(std::string_view StatusHelpLine1, std::string_view StatusHelpLine2,
                    std::string_view DoorTitleLine, std::string_view DoorSecondLine);

// Page 1 to 10 shows that page unless it is on show already; 11 to 20 shows page - 10 even
// when it is (a forced redraw).  Other values do nothing.
void ShowStatusPage(int page);
inline void ShowStatusPage(int page, bool forced) { ShowStatusPage(forced ? page + 10 : page); }
int StatusPageOnShow();

// Redraws what changes while a page stands: the time left and the chat mark on page 1, the
// clock on page 4 once a minute.  Runs after every watch.
void RefreshStatusLiveFields();

// The caller's age in whole years (0 to 99) from the two-digit birth date; 0 when it is not a
// date or not in the past.
int CallerAge();

// Writes text straight into screen memory at a 0-based cell with the console's attribute, cut
// at the end of the row; the cursor stays.  A row below the screen is run-time error 255.
void PutScreenText(int column, int row, std::string_view text);

}  // namespace kit
