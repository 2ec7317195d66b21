// A message that could not reach the wall is not lost: it is kept in a text file where the
// sysop finds it, and the log, the sysop's screen and the caller are told where.
#pragma once

#include <string>
#include <string_view>

#include "door/message_board.h"

namespace door {

inline constexpr std::string_view kUnsavedFile = "UNSAVED.TXT";

// The message as the sysop reads it, after the messages already kept: a line with the date,
// the time, the author and the colour, the header, the seven lines and an empty line, each
// ending in CR LF.
std::string UnsavedMessageText(const MessageScreen& message);

// Adds the message to UNSAVED.TXT in the start directory (the node's), or in the temporary
// directory when that cannot be written; returns the host path it went to, "" for nowhere.
std::string KeepUnsavedMessage(const MessageScreen& message);
// The same for another door's message: in its start directory, or the temporary directory.
std::string KeepUnsavedMessage(const MessageScreen& message, const std::string& startDir);

// Keeps the message and says so: a log line with the reason and where the message is, the
// same on the sysop's screen (and on standard error when nobody watches), a line for the caller.
void ReportUnsavedMessage(const MessageScreen& message, std::string_view reason);

}  // namespace door
