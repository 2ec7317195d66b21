// The BIOS keyboard: keys of the sysop's terminal as PC key codes.  An ordinary key is its
// character code; an extended key is 0 and then its scan code on the next read.
#pragma once

#include <cstdint>

namespace platform::keyboard {

bool KeyPressed();       // a code is waiting; never blocks
std::uint8_t ReadKey();  // the next code, waiting for a key when none is waiting

// The code last read came from the console attached to the node's console socket, not from
// the terminal in front of the door.
bool LastKeyFromConsole();

// Tests: forgets codes already taken from the terminal.
void Reset();

}  // namespace platform::keyboard
