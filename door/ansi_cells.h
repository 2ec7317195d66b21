// The ANSI bulletin as the caller's screen shows it: its bytes played on 80 x 25 cells of
// code-page-437 characters and PC text attributes, one screenful for each page (the BBS
// clears the screen at the ^L that ends a page).  Only what an ANSI terminal does with the
// bulletin's own codes and with text is taken; any other code is passed over, so a line that
// a caller filled with escape codes cannot reach outside its page.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace door {

struct AnsiCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;  // PC text attribute: foreground in the low four bits
  friend bool operator==(const AnsiCell&, const AnsiCell&) = default;
};

inline constexpr int kAnsiColumns = 80;
inline constexpr int kAnsiRows = 25;
using AnsiPage = std::array<std::array<AnsiCell, kAnsiColumns>, kAnsiRows>;

// One page per ^L (a last page without one counts too when it shows anything).
std::vector<AnsiPage> PlayAnsi(std::string_view bytes);

}  // namespace door
