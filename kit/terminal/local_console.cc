/*
 * Passes text to the platform's console and refreshes the view after each write; an ending line is
 * shown that way first, then echoed.
 */
#include "kit/terminal/local_console.h"

#include "platform/program.h"
#include "platform/screen.h"

namespace kit {

void LocalConsoleWrite(std::string_view text) {
  platform::console::Write(text);
  platform::RefreshView();
}

void LocalConsoleLine(std::string_view text) {
  platform::console::WriteLine(text);
  platform::RefreshView();
}

void LocalConsoleEndingLine(std::string_view text) {
  LocalConsoleLine(text);
  platform::EchoEndingLine(text);
}

}  // namespace kit
