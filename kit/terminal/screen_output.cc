// Placeholder until screen output arrives: the local screen only.
#include "kit/terminal/screen_output.h"

#include "platform/screen.h"

namespace kit {
void ClearScreen() {
  platform::console::SetAttribute(3);
  platform::console::ClearWindow();
}
void ResetScreenColours() { platform::console::SetAttribute(7); }
}  // namespace kit
