// The frame around every run of the door: the kit's initialisation at program start, the
// start-up that the door calls first, and the shut-down that runs at every end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kit {

// Runs at program start, before the door's own code.
void KitInitialise();

// Finds the BBS, reads the caller's record, loads the prompts, opens the caller's line, binds
// the door's text channels and draws the status line.  A second call re-reads the
// configuration only.
void KitStartUp();

// The program's exit step: runs once at every end of the program.
void KitShutDown();

// A door program's choice, made before KitStartUp: a local session that neither a terminal
// nor a console shows ends at start-up instead of waiting unseen.
void EndUnwatchedLocalSessions();

// A door program's choice, made before KitStartUp: the program's directory must be a door
// directory, since the door keeps its files beside the program.  That is a directory outside
// the system's own (platform::InSystemDirectory) that holds one of `doorFiles` (the files that
// `ranode door` and `cmake --install` put there) or that the door's user may write to.  In any
// other the run ends at start-up with the set-up code and writes nothing there; its log line
// goes to KIVO.LOG in the start directory, or in the temporary directory.
void RequireDoorDirectory(std::vector<std::string> doorFiles);

// Why a terminal whose session the door leads is the caller's line, for the log.
inline constexpr char kCallersTerminalReason[] =
    "the door leads the session of the terminal on its standard input, which the BBS made for the caller";

// Ends a run that cannot start with its exit code (kit/session/exit_codes.h): the screen
// line on the local screen (none when empty), the log line in the log and, when nobody
// watches, on standard error.
[[noreturn]] void EndStartUp(int exitCode, std::string_view screenLine, std::string_view logLine);

}  // namespace kit
