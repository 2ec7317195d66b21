// The bulletin: the wall written out after each save for the BBS to show later callers, once
// with ANSI colours and cursor moves (.ANS) and once as plain text (.ASC), under the path and
// name of parameter 1 in upper case.
#pragma once

#include <cstdint>
#include <string>

#include "door/message_board.h"

namespace door {

// The first page's title and the second page's.
inline constexpr const char* kFirstPageTitle = "Tamrick Software Parlosign";
inline constexpr const char* kSecondPageTitle = "More Messages on the Wall";

// The files' contents: screens 1 and 2, or all four.
std::string AnsiBulletin(const MessageBoard& board, bool fourScreens);
std::string AsciiBulletin(const MessageBoard& board, bool fourScreens);

// Writes both files from the wall as it is in memory.
void WriteBulletinFiles();

// The save of message entry: logs the note, places the message on the wall and writes the
// bulletin from that wall while the wall is still locked.
void WriteBulletin(const EnteredLines& lines, std::int16_t colour);

}  // namespace door
