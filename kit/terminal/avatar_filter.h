// The AVATAR filter in front of the code expander: AVATAR codes that the caller's text holds
// are collected (in the local screen's state, local_screen.h), carried out on the local screen
// and passed on to the caller whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/terminal/local_screen.h"
#include "kit/util/control_codes.h"

namespace kit {

// Where the filter hands what is not the screen's (that goes to the sink, screen_sink.h): a
// whole code to the caller, and a pattern's repetitions back through the text device, so that
// codes inside them act.  The kit's own sends on the line and writes through the text device; a
// test may put another in the run record.
class AvatarPeer {
 public:
  virtual ~AvatarPeer() = default;
  virtual void ToCaller(std::string_view code) = 0;
  virtual void WriteAgain(std::string_view pattern) = 0;
};
AvatarPeer& LineAvatarPeer();
AvatarPeer& Peer();  // the run's, LineAvatarPeer unless a test put another in

// Empty when the byte was taken into a code; otherwise the text to pass on.
std::string AvatarFilter(std::uint8_t b);
// True when AvatarFilter would hand the byte straight on: no code open and b opens none.
inline bool AvatarPassesStraight(std::uint8_t b) {
  return localScreen.AvatarPending.Empty() && b != kCtrlL && b != kCtrlV && b != kCtrlY;
}

}  // namespace kit
