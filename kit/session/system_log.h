// The BBS's system log and the node's activity note.  Both are written in one open, write and
// close each, and no file error ever stops the door.
#pragma once

#include <string>
#include <string_view>

namespace kit {

// Appends "> " + date, time and node tag (or the time alone in the short form) + text + CR LF
// to the configured log; "*N" in the name becomes the node number.
void WriteLogLine(std::string_view text);
// The log's DOS path as configured, "*N" made the node number; "" for no log.
std::string LogFilePath();
// Whether a line could not go into the log because it would not open (not writable, its
// directory missing): the run then does not end as a clean one.
bool LogLinesLost();

// The one-line note that tells the other nodes what the caller here is doing; written only on
// a multi-line system.
void WriteActivityNote(std::string_view text);
void RemoveActivityNote();

}  // namespace kit
