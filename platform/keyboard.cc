// Placeholder keyboard until the terminal view arrives: no keys.
#include "platform/keyboard.h"

namespace platform::keyboard {
bool KeyPressed() { return false; }
std::uint8_t ReadKey() { return 13; }
}  // namespace platform::keyboard
