// A node's console socket: when PARLOSIGN_CONSOLE names a path, the door listens there on a
// Unix-domain stream socket (mode 0600) so that a sysop can attach to a door that runs without
// a terminal.  One console at a time is served; it is sent the screen memory and then the cells
// that changed, and its keys reach the local keyboard.  Nothing the console does may slow or
// stop the door: every descriptor is non-blocking, and a console that stops reading, vanishes
// or sends garbage is dropped.  Without the setting nothing here runs.
#pragma once

#include <poll.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/console_protocol.h"

namespace platform::console_socket {

// Starts listening when PARLOSIGN_CONSOLE is set; once per run.  A stale socket left by a
// killed run is replaced; a path that is not a socket, or one a running program listens on, is
// left alone and the door runs without a console, with a notice (Notice) that says why.  The
// socket is removed at program end.
void Open();
// Sends the last screen, tells the console the door has ended, and removes the socket.
void Close();

bool Listening();
bool Attached();  // a console is attached and has asked for the screen

// For the waits: the console's descriptors to poll (at most two) appended at fds[count];
// returns the new count.  Nothing is added without a console socket.
constexpr int kMaxPollDescriptors = 2;
int AddPollDescriptors(pollfd* fds, int count);
bool Owns(int fd);
// Handles what poll reported for one of those descriptors; true when the wait should end (a
// key arrived, a console attached).  A descriptor that was closed comes back as -1.
bool HandlePollEvents(pollfd& fd);

// The next key the console typed, as PC key codes; reads the socket without waiting.
std::optional<console_protocol::KeyCodes> TakeKey();

// Sends the changed cells and the cursor, at most every 40 ms.
void SendScreen();
// A wait of that many milliseconds, shortened so that it ends when an update held back by the
// interval is due.
int WaitBound(int milliseconds);
void Bell();
void Notice(std::string_view cp437);  // a message for the attached sysop

// Tests: the drop timer of a console that stops reading, in ticks of the platform clock.  The
// updates are spaced on the platform's monotonic clock (clock.h).
constexpr std::uint32_t kStalledTicks = 91;  // about five seconds

}  // namespace platform::console_socket
