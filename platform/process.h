// Running another program while the door waits for it, as DOS's program execution did.
//
// The program file is run directly (execv, no shell and no search along PATH) with the
// arguments as given, in a process group of its own that gets the terminal on standard input
// when the door has it in the foreground.  The child inherits the door's descriptors, so a
// caller's line on standard input and output or on an inherited descriptor is its line too.
// While the child runs, the door watches the caller's line: once the caller hangs up (or the
// door is asked to end, or its own parent hangs it up) the child's process group is ended, so
// that nothing is left behind holding the line.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ChildProgram {
  std::string file;                // host path of the program file
  std::vector<std::string> args;   // its arguments, without the program name
  int watchedLine = -1;            // the caller's line descriptor to watch for a hang-up, or -1
};

enum class ChildEnd {
  kNotStarted,  // the file could not be run
  kExited,      // ended by itself
  kEnded,       // ended by the door: the caller hung up or the door was asked to end
};

// Runs the program and waits for it; the sysop's view lends the terminal meanwhile.
ChildEnd RunChildProgram(const ChildProgram& program);

// How long a child that was asked to end (SIGHUP, then SIGTERM) has before it is killed.
constexpr int kChildGraceMs = 2000;

}  // namespace platform
