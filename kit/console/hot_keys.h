// The sysop's hot keys: handlers by PC scan code.
#pragma once

#include <array>

namespace kit {

using HotKeyHandler = void (*)();
constexpr int kHotKeyCount = 151;  // scan codes 0 to 150
extern std::array<HotKeyHandler, kHotKeyCount> HotKeyTable;

void InstallDefaultHotKeys();

}  // namespace kit
