// The terminfo check of the terminal that TERM names.
#include "platform/terminal_known.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace platform {

bool TerminalKnown() {
  int err = 0;
  TERMINAL* before = cur_term;
  if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) return false;
  del_curterm(set_curterm(before));
  return true;
}

}  // namespace platform
