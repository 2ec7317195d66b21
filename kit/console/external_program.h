// External programs and the sysop's shell: a command line with the *-codes of the BBS's
// command notation, run with the drop file, the line and the screen handed over and taken back.
//
// The program is run directly, never through a shell.  What a code puts into the line (the
// caller's name, a path) stays text: it is never split into further words nor read as a
// command, so a caller named "a;rm -rf ~" is one plain argument of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct ExpandedCommand {
  std::string line;               // the codes replaced; at most 255 characters
  std::vector<bool> fromCode;     // per character of line: it was put in by a code
  bool keepPort = false;          // *H: the caller's line is not released for the run
  bool clearWantsChat = false;    // *#: the wants-chat flag is cleared after the run
};

// Replaces the *-codes with the session's values (each cut to 40 characters).
ExpandedCommand ExpandCommandCodes(std::string_view commandLine);

struct CommandWords {
  std::string program;             // as written in the line; empty: nothing to run
  std::vector<std::string> args;
};

// The program's file name and its arguments: the line split at its own blanks.
CommandWords SplitCommand(const ExpandedCommand& command);

void RunExternalCommand(std::string_view commandLine);

}  // namespace kit
