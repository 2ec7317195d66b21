// BBSDEV.DRP v1.0: nineteen lines of UTF-8 (CR LF or LF), found through the environment
// variable BBSDEV_DRP.
//
// Lines: 1 the format version (1.0), 2 the communications type (local, stdio, socket or serial
// here; fossil, uart and winserial are DOS's and Windows's), 3 its parameter (the descriptor of
// a socket or serial line), 4 the alias, 5 the user's key, 6 and 7 the screen's width and
// height, 8 ANSI and 9 RIP (Y or N), 10 the CTerm version, 11 the end of the session (an
// RFC 3339 time, empty for none), 12 the character set (an IANA name), 13 the language (BCP 47),
// 14 the BBS program, 15 the BBS's name, 16 the sysop's name, 17 the access level (a number,
// "sysop" or "cosysop"), 18 the node, 19 whether to show a local display.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kit/session/drop_file.h"

namespace kit {

// `now` is the time of the start, in seconds since 1970 UTC, against which line 11 gives the
// minutes left.
DropFileParse ParseBbsDevDrp(std::span<const std::uint8_t> bytes, std::int64_t now);

// An RFC 3339 time ("2027-01-02T09:30:00Z", "2027-01-02T10:30:00.5+01:00") in seconds since
// 1970 UTC; nullopt for anything else.
std::optional<std::int64_t> ParseRfc3339(std::string_view text);

}  // namespace kit
