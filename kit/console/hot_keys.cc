// Placeholder until the hot keys arrive: an empty table.
#include "kit/console/hot_keys.h"

namespace kit {
std::array<HotKeyHandler, kHotKeyCount> HotKeyTable{};
void InstallDefaultHotKeys() {}
}  // namespace kit
