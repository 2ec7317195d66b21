// The AVATAR filter in front of the code expander: AVATAR codes that the caller's text holds
// are collected (in the local screen's state, local_screen.h), carried out on the local screen
// and passed on to the caller whole.
#pragma once

#include <cstdint>
#include <string>

#include "kit/terminal/local_screen.h"

namespace kit {

// Empty when the byte was taken into a code; otherwise the text to pass on.
std::string AvatarFilter(std::uint8_t b);
// True when AvatarFilter would hand the byte straight on: no code open and b opens none.
inline bool AvatarPassesStraight(std::uint8_t b) {
  return localScreen.AvatarPending.Empty() && b != 12 && b != 22 && b != 25;
}

}  // namespace kit
