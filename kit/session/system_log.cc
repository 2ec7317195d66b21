// Placeholder until the log arrives: run-time error lines go to the local screen.
#include "kit/session/system_log.h"

#include "kit/terminal/local_console.h"

namespace kit {
void WriteLogLine(std::string_view text) { LocalConsoleLine(text); }
void WriteActivityNote(std::string_view) {}
void RemoveActivityNote() {}
}  // namespace kit
