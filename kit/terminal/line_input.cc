// Placeholder until line input and display files arrive.
#include "kit/terminal/line_input.h"

namespace kit {
LineInputState lineInput;
std::uint8_t EditField(std::string&, int, const CharSet&, const CharSet&, char) { return 13; }
std::uint8_t DisplayFile(std::string_view, std::string_view, bool) { return 1; }
void SetStopKeys(std::string_view keys) { lineInput.StopKeys = std::string(keys); }
bool StopKeyPressed() { return !lineInput.StopKeys.empty() && lineInput.StopKeys[0] == '\0'; }
char WaitStopKey() { return '\0'; }
}  // namespace kit
