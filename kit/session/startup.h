// The frame around every run of the door: the kit's initialisation at program start, the
// start-up that the door calls first, and the shut-down that runs at every end.
#pragma once

namespace kit {

// Runs at program start, before the door's own code.
void KitInitialise();

// Finds the BBS, reads the caller's record, loads the prompts, opens the caller's line, binds
// the door's text channels and draws the status line.  A second call re-reads the
// configuration only.
void KitStartUp();

// The program's exit step: runs once at every end of the program.
void KitShutDown();

}  // namespace kit
