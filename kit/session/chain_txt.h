// CHAIN.TXT: WWIV's drop file, written by other BBSes too.
//
// Used: 1 the user number, 2 the alias, 3 the real name, 9 and 10 the screen's columns and
// rows, 11 the security level, 14 ANSI (1 or 0), 15 remote (1 or 0), 16 the seconds left
// (blanks before, a decimal fraction after), 20 the speed ("KB" for a local caller at the
// keyboard), 21 the COM port, 22 the BBS's name, 23 the sysop's name.  Lines 12 and 13 (co-sysop
// and sysop flags) mean nothing to the door.  A file may end after line 16.
#pragma once

#include <cstdint>
#include <span>

#include "kit/session/drop_file.h"

namespace kit {

DropFileParse ParseChainTxt(std::span<const std::uint8_t> bytes);

}  // namespace kit
