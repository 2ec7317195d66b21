// Placeholder until key input arrives.
#include "kit/terminal/keyboard_input.h"

#include "platform/keyboard.h"
#include "platform/wait.h"

namespace kit {
void DetectMultitasker() {}
bool KeyAvailable() { return platform::keyboard::KeyPressed(); }
std::uint8_t ReadKeyWait() { return platform::keyboard::ReadKey(); }
void PauseMs(std::uint16_t milliseconds) { platform::DelayMs(milliseconds); }
}  // namespace kit
