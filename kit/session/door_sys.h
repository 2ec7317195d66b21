// DOOR.SYS: the 52-line drop file of many BBSes (Synchronet's 31-line form is its first 31
// lines, padded with blank ones).
//
// Used: 1 the port ("COM0:" local, "COMn:" a caller on COMn; "COM0:STDIO", "COM0:SOCKETn" and
// "COM0:HANDLEn" a caller on standard input and output, a telnet socket or a descriptor), 2 the
// speed, 4 the node, 10 the caller's name, 11 the location, 15 the security level, 18 the
// seconds left, 19 the minutes left, 20 the graphics mode (GR ANSI, NG or 7E plain text), 21
// the screen's rows, 26 the user record, 35 the sysop's name, 36 the alias.  A file may end
// after line 20.
#pragma once

#include <cstdint>
#include <span>

#include "kit/session/drop_file.h"

namespace kit {

DropFileParse ParseDoorSys(std::span<const std::uint8_t> bytes);

}  // namespace kit
