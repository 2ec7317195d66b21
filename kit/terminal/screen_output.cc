// Placeholder until screen output arrives: the local screen only.
#include "kit/terminal/screen_output.h"

#include "platform/screen.h"

namespace kit {
ScreenOutputState screenOutput;
std::uint8_t LocalAttribute() { return platform::console::Attribute(); }
void SetLocalAttribute(std::uint8_t attribute) { platform::console::SetAttribute(attribute); }
void SetForeground(std::uint8_t colour) {
  SetLocalAttribute(static_cast<std::uint8_t>((LocalAttribute() & 0x70) |
                                              (colour <= 15 ? colour : ((colour & 0x0F) | 0x80))));
}
void SetBackground(std::uint8_t colour) {
  SetLocalAttribute(static_cast<std::uint8_t>((LocalAttribute() & 0x8F) | ((colour & 7) << 4)));
}
void SetLowIntensity() { SetLocalAttribute(static_cast<std::uint8_t>(LocalAttribute() & ~8)); }
void SetHighIntensity() { SetLocalAttribute(static_cast<std::uint8_t>(LocalAttribute() | 8)); }
void SyncAttribute() {}
void MoveCursor(int column, int row) { platform::console::GotoXY(column, row); }
void ClearScreen() {
  platform::console::SetAttribute(3);
  platform::console::ClearWindow();
}
void ClearToEndOfLine() { platform::console::ClearToEndOfLine(); }
void RepeatCharacter(char, int) {}
int CursorColumn() { return platform::console::WhereX(); }
int CursorRow() { return platform::console::WhereY(); }
ScreenSave SaveScreenArea(int, int, int, int) { return {}; }
void RestoreScreenArea(ScreenSave) {}
void ShowNodeMessage() {}
void ResetScreenColours() { platform::console::SetAttribute(7); }
}  // namespace kit
