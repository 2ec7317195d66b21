// The door's text device: DoorOutput and DoorInput once the standard channels are bound to it.
#pragma once

#include <string_view>

namespace kit {

void BindDoorChannels();
void RestoreStandardChannels();
bool DoorChannelsBound();

// The standard output channel: the local console until the door's channels are bound, then
// DoorOutput (both screens).
void StandardWrite(std::string_view text);
void StandardWriteLine(std::string_view text);
void FlushDoorOutput();

}  // namespace kit
