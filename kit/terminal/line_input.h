// The one-line field editor, display files in the best form for the caller's terminal, and
// the stop keys that a display and the text device share.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

using CharSet = std::bitset<256>;  // bit c set when character code c is a member

struct LineInputState {
  // Empty: no stop set armed.  A first character 0 marks a stop key pressed; the rest are keys.
  std::string StopKeys;
  bool DisplayActive = false;  // a DisplayFile call is running
  bool displayPaged = false;   // the paging flag of the running display
};
extern LineInputState lineInput;

// Edits text in a field that starts at the cursor; returns the result code (a member of exits).
std::uint8_t EditField(std::string& text, int maxLength, const CharSet& allowed,
                       const CharSet& exits, char fill);
// Shows a text file in its best form; 0 shown to the end, 1 not found, 2 stopped at "more",
// otherwise the stop key.
std::uint8_t DisplayFile(std::string_view name, std::string_view stopKeys, bool paged);

void SetStopKeys(std::string_view keys);
bool StopKeyPressed();
char WaitStopKey();

}  // namespace kit
