// Keys from the caller and the local keyboard as one stream of PC key codes; the kit's poll.
#pragma once

#include <cstdint>

namespace kit {

void DetectMultitasker();
bool KeyAvailable();
std::uint8_t ReadKeyWait();
void PauseMs(std::uint16_t milliseconds);

}  // namespace kit
