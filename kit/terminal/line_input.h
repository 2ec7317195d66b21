// The one-line field editor, display files in the best form for the caller's terminal, and
// the stop keys that a display and the text device share.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

using CharSet = std::bitset<256>;  // bit c set when character code c is a member

// The editor's settings: constants of the build that the door keeps as they are.
inline constexpr bool EditClearOnFirstKey = true;  // an accepted first character replaces the text
inline constexpr bool EditStartAtEnd = true;       // the cursor starts after the text
inline constexpr bool EditInsertMode = true;       // each edit starts in insert mode

// EditField's result codes below 7; any other result is the code of the key.
inline constexpr std::uint8_t kEditOtherExtended = 0;
inline constexpr std::uint8_t kEditUp = 1;
inline constexpr std::uint8_t kEditDown = 2;
inline constexpr std::uint8_t kEditShiftTab = 3;
inline constexpr std::uint8_t kEditLeftAtStart = 4;
inline constexpr std::uint8_t kEditRightAtEnd = 5;
inline constexpr std::uint8_t kEditFull = 6;

// DisplayFile's results besides a key.
inline constexpr std::uint8_t kDisplayShown = 0;
inline constexpr std::uint8_t kDisplayNotFound = 1;
inline constexpr std::uint8_t kDisplayStopped = 2;

struct LineInputState {
  // Empty: no stop set armed.  A first character 0 marks a stop key pressed; the rest are keys.
  std::string StopKeys;
  bool DisplayActive = false;  // a DisplayFile call is running
  bool displayPaged = false;   // the paging flag of the running display
  int displayDepth = 0;        // displays running, the outer one included
};
extern LineInputState& lineInput;  // the run's (run.h)

// A set of the codes from..to.
CharSet CharRange(int from, int to);
// A set of the given codes.
CharSet CharsOf(std::string_view codes);

// Edits text in a field that starts at the cursor; returns the result code (a member of exits).
// The text never grows past maxLength (1-255).
std::uint8_t EditField(std::string& text, int maxLength, const CharSet& allowed,
                       const CharSet& exits, char fill);
// Shows a text file in its best form; 0 shown to the end, 1 not found, 2 stopped at "more",
// otherwise the stop key.
std::uint8_t DisplayFile(std::string_view name, std::string_view stopKeys, bool paged);
// The host paths that the last display's search tried, in order.
const std::vector<std::string>& DisplayFilesLookedFor();

void SetStopKeys(std::string_view keys);
bool StopKeyPressed();
char WaitStopKey();

}  // namespace kit
