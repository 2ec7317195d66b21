// Whether curses knows the terminal that TERM names; asking writes nothing to it.  A BBS may
// start the door with a name of its own (TERM=pc3) that has no terminfo entry.  A file of its
// own: term.h's macros would clash with the view's code.
#pragma once

namespace platform {

bool TerminalKnown();

}  // namespace platform
