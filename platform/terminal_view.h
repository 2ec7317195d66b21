// The sysop's terminal beneath the view: keys as curses decodes them, the bell, and the end of
// the view.  Only terminal_view.cc talks to curses.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

struct TerminalKey {
  bool named = false;      // a key curses decoded from a sequence; see name
  char32_t character = 0;  // otherwise the character typed
  std::string_view name;   // curses key name ("KEY_F(1)", "kPRV5"); valid until the next read
};

// The next key the terminal sent, without waiting; nullopt when none is waiting or headless.
std::optional<TerminalKey> ReadTerminalKey();

void TerminalBell();  // the terminal's bell; nothing when headless

// What happens at program end: the last screen is drawn and left readable on the terminal
// unless the terminal is the caller's line.  Also run by StopView.
void EndViewAtProgramEnd();

// A child program takes the sysop's terminal: curses lets go of it, so that the terminal's own
// modes and normal screen come back; false when curses does not have it.  TakeTerminalBack
// puts curses back and redraws the whole view.
bool LendTerminal();
void TakeTerminalBack();

// The sysop's terminal hung up: the view ends without drawing and the door goes on headless.
void TerminalGone();

// Tests: closes curses without showing anything and forgets StartView.
void ResetView();

}  // namespace platform
