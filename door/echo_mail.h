// The wall's traffic with its echo area (echo_area.h): every message saved on the wall goes
// into the area's JAM base for the tosser to send, and the wall messages of other systems
// that the tosser put there come onto the wall.
//
// Both run under the wall's lock, and take the base's lock for their change of the base, so
// that doors, the sysop's tool and the tosser take turns.  Import keeps the MSGIDs it has
// seen in "Q-Rolv.ids" beside the wall, so a message comes onto the wall once only, however
// often it arrives and whatever the sysop later clears; its place in the base is the door's
// last-read record there.  A failure of either is logged and never fails a save: the wall is
// the door's, the base the network's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_board.h"

namespace door {

using EchoLog = std::function<void(const std::string&)>;

// Into the base of the wall in boardFile, when the wall has an echo area; failures go to log.
void ExportMessage(std::string_view boardFile, const MessageScreen& message, int screen, const EchoLog& log);

struct ImportResult {
  int imported = 0;  // messages put on the board
  int skipped = 0;   // damaged or refused
  bool failed = false;  // the area could not be read or the wall not written (logged)
};
// New wall messages of other systems onto board, each as a save places it (the newest on
// screen 1), the wall file replaced and the archive told.  The caller holds the wall's lock.
ImportResult ImportMessages(std::string_view boardFile, MessageBoard& board, const EchoLog& log);

// The door's parts: for each message of a batch of saves, while the wall is locked (the
// message as placed on screen, failures to the log), and at start-up with the wall's lock
// that LoadBoard kept.
void ExportToEchoArea(const MessageScreen& message, int screen);
void ImportFromEchoArea(const BoardLock& held);

}  // namespace door
