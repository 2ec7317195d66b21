// What the local screen makes of the bytes that go to the caller: the AVATAR filter in front
// of the code expander, and the interpreter of AVATAR codes and ANSI sequences behind it.
#pragma once

#include <cstdint>
#include <string>

namespace kit {

// Empty when the byte was taken into a code; otherwise the text to pass on.
std::string AvatarFilter(std::uint8_t b);
// Shows one byte on the local screen.
void LocalWrite(std::uint8_t b);

}  // namespace kit
