// What the local screen makes of the bytes that go to the caller: the interpreter of AVATAR
// codes and ANSI sequences behind the code expander (the AVATAR filter in front of it is
// avatar_filter.h's).  Both keep their state here across writes, so a code may arrive in any
// number of pieces.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/util/counted_string.h"

namespace kit {

constexpr int kMaxEscapeParams = 100;

struct LocalScreenState {
  CountedString<255> AvatarPending;  // the AVATAR code collected so far
  bool EscapeActive = false;         // an ANSI escape sequence is open
  int ParamCount = 0;                // 0: no parameter yet; above 100: further ones are ignored
  std::array<std::uint8_t, kMaxEscapeParams> EscapeParams{};
  int ParamsWritten = 0;             // EscapeParams past this are still 0 since the last "["
  std::uint8_t SavedColumn = 1;      // the position saved by ESC "[s"
  std::uint8_t SavedRow = 1;
  int PatternDepth = 0;              // ^V^Y patterns being repeated just now
};
extern LocalScreenState& localScreen;  // the run's (run.h)

// Shows one byte on the local screen.
void LocalWrite(std::uint8_t b);
// Shows bytes as LocalWrite does one after the other; text between escape sequences goes to
// the console in one write.
void LocalWriteRun(std::string_view text);

}  // namespace kit
