// Placeholder device until embedded codes arrive: text goes to the local screen and the line.
#include "kit/terminal/text_device.h"

#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/local_console.h"
#include "kit/terminal/serial_link.h"

namespace kit {
namespace {
bool bound = false;
}
void BindDoorChannels() { bound = true; }
void RestoreStandardChannels() { bound = false; }
bool DoorChannelsBound() { return bound; }
void StandardWrite(std::string_view text) {
  LocalConsoleWrite(text);
  if (bound) SendText(text);
}
void StandardWriteLine(std::string_view text) {
  StandardWrite(text);
  StandardWrite("\r\n");
}
std::string StandardReadLine() {
  std::string line;
  for (;;) {
    const std::uint8_t key = ReadKeyWait();
    if (key == 13) break;
    if (key == 0) {
      ReadKeyWait();
    } else if (key >= 32) {
      line += static_cast<char>(key);
    }
  }
  return line;
}
void FlushDoorOutput() {}
std::string ExpandCode(char c) { return std::string(1, c); }
}  // namespace kit
