// The sysop's two-row status line with ten pages.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

void ShowStatusPage(int page, bool forced);
int StatusPageOnShow();

// The door's own texts of the status line, each at most 80 characters.
void SetStatusTexts(std::string_view StatusHelpLine1, std::string_view StatusHelpLine2,
                    std::string_view DoorTitleLine, std::string_view DoorSecondLine);

}  // namespace kit
