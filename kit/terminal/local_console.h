// The local console's own output channel: the local screen only, never the caller.
#pragma once

#include <string_view>

namespace kit {

void LocalConsoleWrite(std::string_view text);
void LocalConsoleLine(std::string_view text);
// A line that ends the run: on the local screen, and on standard error for a door that nobody
// watches.
void LocalConsoleEndingLine(std::string_view text);

}  // namespace kit
