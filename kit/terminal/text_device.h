// The door's text device.  Once the standard channels are bound to it, every write to the
// standard output channel is a write to DoorOutput (both screens, embedded codes expanded) and
// every line read from standard input is a line typed by the caller or the sysop (DoorInput).
#pragma once

#include <string>
#include <string_view>

namespace kit {

struct TextDeviceState {
  bool bound = false;  // the standard channels are the door's text device
};
extern TextDeviceState& textDevice;  // the run's (run.h)

void BindDoorChannels();
void RestoreStandardChannels();
bool DoorChannelsBound();

// The standard output channel: the local console until the door's channels are bound, then
// DoorOutput.  One call is one write statement (centring applies to the whole of it).
void StandardWrite(std::string_view text);
void StandardWriteLine(std::string_view text);  // the text and a line end, as one statement
// One line from the standard input channel, without its line end.
std::string StandardReadLine();
void FlushDoorOutput();

}  // namespace kit
