// Placeholder until the local interpreter arrives: bytes pass and show as the console does.
#include "kit/terminal/local_screen.h"

#include "platform/screen.h"

namespace kit {
std::string AvatarFilter(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }
void LocalWrite(std::uint8_t b) {
  const char c = static_cast<char>(b);
  platform::console::Write(std::string_view(&c, 1));
}
}  // namespace kit
