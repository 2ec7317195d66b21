// Asking the caller's terminal, once at the start of a call, what it is: whether it decodes
// UTF-8, whether it is a CTerm-type terminal (which sends 127 for Delete), and the size of
// its window.
//
// The door writes a character whose UTF-8 form is two bytes and asks for the cursor position:
// a terminal that decodes UTF-8 has moved one column, one that shows code page 437 two (as has
// one behind a BBS that converts code page 437 itself).  Then it asks for the terminal's
// attributes, moves the cursor to the far corner and asks for the position again, which gives
// the window's size.  The character is erased at once; the door's first clear follows.  A
// terminal that answers nothing within kProbeWaitMs is served code page 437.  The answers are
// taken out of what the caller sends; anything else that arrives meanwhile is kept for the keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

constexpr int kProbeWaitMs = 500;  // the longest a terminal that never answers holds the call up

// The wait for the terminal's answers: PARLOSIGN_PROBE_MS (1 to 10000) for a link whose round
// trip is longer, else kProbeWaitMs.
int ProbeWaitMs();

struct TerminalState {
  bool asked = false;     // the probe went out
  bool answered = false;  // the terminal answered at least one of its questions
  bool utf8 = false;      // the call is served as UTF-8
  bool cterm = false;     // a CTerm-type terminal: 127 is Delete, 8 Backspace
  int columns = 0;        // the caller's window, 0 where unknown
  int rows = 0;
};
extern TerminalState& terminal;  // the run's (run.h)

struct CursorPosition {
  int row = 0;
  int column = 0;
};

// The answers of a terminal read out of the caller's bytes: cursor positions (ESC "[" row ";"
// column "R") and device attributes (ESC "[" ... "c").  Bytes that are part of no answer,
// keys typed meanwhile among them, are collected in `other` as they came, up to
// kMaxOtherBytes: far more than anyone types in the wait; the rest of a flood is dropped.
class ProbeReplyReader {
 public:
  void Feed(std::uint8_t b);
  void Finish();  // an answer still open is no answer: its bytes go to `other`

  std::vector<CursorPosition> positions;
  bool attributesSeen = false;
  std::string attributes;  // the parameter bytes of the attributes' answer
  std::string other;
  static constexpr std::size_t kMaxOtherBytes = 1024;

 private:
  void Keep(std::string_view bytes);
  std::string pending_;  // an escape sequence that may be an answer
};

// The attributes' answer of a CTerm-type terminal (SyncTERM): "=" and "CTerm" in decimal codes.
bool IsCtermAttributes(std::string_view parameters);

// What the door sends to ask: the character, the first position, the erase, the attributes,
// the far corner and the second position.
std::string_view ProbeText();

// Once the caller's line is open: asks the terminal unless a setting or the drop file names
// the character set, or the caller's terminal takes no ANSI codes; then settles the character
// set, the meaning of 127 and the window's size (the telnet client's report, the drop file's,
// the far corner), sets the screen length for "more" prompts, and logs what it found.
void AskTheTerminal();

// The window is known to be smaller than the 80 x 24 that the door draws; the line that says
// so at the menu.
bool WindowTooSmall();
std::string SmallWindowNotice();

}  // namespace kit
