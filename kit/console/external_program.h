// External programs and the sysop's shell: a command line with the *-codes of the BBS's
// command notation, run with the drop file, the line and the screen handed over and taken back.
#pragma once

#include <string_view>

namespace kit {

void RunExternalCommand(std::string_view commandLine);

}  // namespace kit
