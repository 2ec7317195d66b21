// DORINFOn.DEF on its own, for a BBS without CONFIG.RA (under RemoteAccess only its port is
// read, with EXITINFO.BBS: bbs_files.*).  n is the node: 1 to 9, 0 for node 10, A on for 11 on.
//
// Used: 1 the BBS's name, 2 and 3 the sysop's first and last name, 4 the port ("COM0", or "0",
// local; "COMn" a caller on COMn), 5 the speed ("38400 BAUD,N,8,1"), 7 and 8 the caller's first
// and last name, 9 the location, 10 the graphics (0 plain text, more ANSI), 11 the security
// level, 12 the minutes left.
#pragma once

#include <cstdint>
#include <span>

#include "kit/session/drop_file.h"

namespace kit {

DropFileParse ParseDorinfo(std::span<const std::uint8_t> bytes, std::uint8_t node);

}  // namespace kit
