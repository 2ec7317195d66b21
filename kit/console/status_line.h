// The sysop's two-row status line with ten pages.
#pragma once

#include <cstdint>

namespace kit {

void ShowStatusPage(int page, bool forced);
int StatusPageOnShow();

}  // namespace kit
