// Terminal keys as PC BIOS key codes.  Curses decodes the terminal's sequences into key names;
// a table turns those names into PC scan codes.  Alt with a letter or digit comes from the
// terminal as ESC and the character, turned into the Alt scan code of that key.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform::keyboard {

// The codes one key gives: nothing, one character code, or 0 and a scan code.
struct BiosKey {
  int count = 0;
  std::array<std::uint8_t, 2> codes{};
  friend bool operator==(const BiosKey&, const BiosKey&) = default;
};

BiosKey DecodeNamedKey(std::string_view cursesName);  // nothing for keys the PC did not have
BiosKey DecodeCharacter(char32_t character);          // nothing for characters not in cp437
std::uint8_t AltScanCode(char32_t character);          // 0 when ESC and it are not an Alt key

}  // namespace platform::keyboard
