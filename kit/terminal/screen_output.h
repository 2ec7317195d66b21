// Colours, cursor moves and clears on the local screen and the caller's terminal.
#pragma once

#include <cstdint>

namespace kit {

void ClearScreen();
void ResetScreenColours();  // the colour 7 on both screens at start-up

}  // namespace kit
