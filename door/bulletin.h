// The bulletin: the wall written out after each save for the BBS to show later callers, once
// with ANSI colours and cursor moves (.ANS) and once as plain text (.ASC), under the path and
// name of parameter 1 in upper case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_board.h"

namespace door {

// The first page's title and the second page's.
inline constexpr const char* kFirstPageTitle = "Tamrick Software Parlosign";
inline constexpr const char* kSecondPageTitle = "More Messages on the Wall";

// A pause at the end of one of the door's notices: the text device's ^A waits for Enter.
inline constexpr std::string_view kPressEnter = "Press (Enter) to continue\x01";

// How the BBS shows the bulletin.  RemoteAccess's text display takes Ctrl-A as a pause and
// Ctrl-L as a clear, so each page ends in the door's own pause line and both codes.  Other
// BBSes show the file as art, with a pause of their own, and would show the codes as glyphs:
// the pages end without the line and the codes.
enum class BulletinForm { kRemoteAccess, kArt };

// The command-line switch that asks for the art form on a RemoteAccess node.
inline constexpr std::string_view kArtParameter = "/ART";

// The files' contents: screens 1 and 2, or all four.
std::string AnsiBulletin(const MessageBoard& board, bool fourScreens,
                         BulletinForm form = BulletinForm::kRemoteAccess);
std::string AsciiBulletin(const MessageBoard& board, bool fourScreens,
                          BulletinForm form = BulletinForm::kRemoteAccess);

// The files' DOS paths: parameter 1 in upper case with ".ANS", then with ".ASC"; only the
// name itself when it already holds ".ANS".
std::vector<std::string> BulletinFileNames();

// The door's bulletin files as a save writes them: host paths, each with its form.
std::vector<BulletinOrder> BulletinOrdersOfDoor();

// Writes the bulletins from a wall.  They are derived from the wall, and written again at
// start when found behind it, so they are replaced whole but not flushed to the disk.  Each
// is tried; a file that cannot be written is left as it was with a log line; the first one's
// DOS error number, or 0.
int WriteBulletinsFor(const MessageBoard& board, const std::vector<BulletinOrder>& orders);

// Writes both files from the wall as it is in memory, in the art form when wall.artBulletins,
// as WriteBulletinsFor.
int WriteBulletinFiles();

// The save of message entry: places the message on the wall with the bulletins written from
// it (together with other nodes' saves of the same moment) and logs the note.  A bulletin
// that cannot be written (no regular file, a directory that is gone) refuses the save before
// the message is handed over: it is kept for the sysop and the caller is back at the menu.
void WriteBulletin(const EnteredLines& lines, std::int16_t colour);

// At start-up, with the lock that LoadBoard kept: bulletins that an interrupted save left
// behind the wall (older than the board file, or missing while the wall holds messages) are
// written again from the wall as loaded.
void BringBulletinsInStep(const BoardLock& held);

}  // namespace door
