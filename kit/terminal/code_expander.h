// The code expander: the door's backtick codes and the BBS's control codes for text files,
// fed one character at a time on the way to the caller.  A code may be split over several
// writes: the pending code, the two field flags and the four collectors carry across them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
extern CodeExpanderState& codeExpander;  // the run's (run.h)

// What the codes reach beyond the caller's record: the BBS's files behind a few fields, a
// display file (^K!) and a program (^X).  The expander asks through this, never opening a file
// or running a program in its byte loop; the kit's own answers from the BBS (BbsCodeReach), a
// test or a fuzz harness may put another in the run record.
class CodeReach {
 public:
  virtual ~CodeReach() = default;
  // A word of the first record of MSGINFO.BBS at the byte offset; "0" when the file cannot be
  // opened or is shorter than one record.
  virtual std::string MessageInfoWord(std::size_t offset) = 0;
  virtual std::string UserCount() = 0;  // records of USERS.BBS; "0" without the file
  // The name of group g in FGROUPS.RA (kind 'F') or MGROUPS.RA ('M'); empty for group 0, a
  // missing file or a group beyond its end.
  virtual std::string GroupName(char kind, std::uint16_t group) = 0;
  virtual void ShowFile(std::string_view name) = 0;       // paged as the display around it is
  virtual void RunCommand(std::string_view command) = 0;  // with the screen saved around it
};
CodeReach& BbsCodeReach();
CodeReach& Reach();  // the run's, BbsCodeReach unless a test put another in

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
