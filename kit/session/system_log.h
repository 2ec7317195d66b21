// The BBS's system log and the node's activity note.
#pragma once

#include <string_view>

namespace kit {

void WriteLogLine(std::string_view text);
void WriteActivityNote(std::string_view text);
void RemoveActivityNote();

}  // namespace kit
