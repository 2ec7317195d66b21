// The code expander: the door's backtick codes and the BBS's control codes for text files,
// fed one character at a time on the way to the caller.  A code may be split over several
// writes: the pending code, the two field flags and the four collectors carry across them.
#pragma once

#include <string>

#include "kit/util/counted_string.h"

namespace kit {

constexpr char kCodeCharacter = '`';

struct CodeExpanderState {
  CountedString<10> BacktickPending;  // the backtick code collected so far
  bool CtrlFPending = false;          // the next character names a ^F field
  bool CtrlKPending = false;          // the next character names a ^K field
  // Open while not empty; opening stores the placeholder "x".
  CountedString<3> ColourCodeText;    // ^K[ and two hex digits
  CountedString<4> PromptCodeText;    // ^K] and three digits
  CountedString<81> FileCodeText;     // ^K! and a file name up to "|"
  CountedString<81> CommandCodeText;  // ^X and a command up to "|"
};
extern CodeExpanderState codeExpander;

// What the code expander makes of one character on its way to the caller.
std::string ExpandCode(char c);

// True when no code is open: then only the code character and the control codes act.
bool ExpanderIdle();
// True when ExpandCode would give the character back unchanged and do nothing else.
bool ExpandsToItself(char c);

// The text of a ^F (field 6) or ^K (field 11) code for character c, without its effects:
// codes that act rather than show give an empty text.  Used to measure a centred write.
std::string FieldText(char field, char c);

}  // namespace kit
