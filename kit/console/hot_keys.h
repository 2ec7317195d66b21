// The sysop's hot keys: handlers by PC scan code, run by the key poll for extended keys of
// the local keyboard.
#pragma once

#include <array>
#include <cstdint>

namespace kit {

using HotKeyHandler = void (*)();
constexpr int kHotKeyCount = 151;  // scan codes 0 to 150
extern std::array<HotKeyHandler, kHotKeyCount>& HotKeyTable;  // the run's (run.h)

// Scan codes of the keys that carry a default handler.
namespace scan {
constexpr std::uint8_t kAltQ = 0x10, kAltO = 0x18, kAltS = 0x1F, kAltG = 0x22, kAltH = 0x23,
                       kAltJ = 0x24, kAltL = 0x26, kAltC = 0x2E, kAltN = 0x31, kUp = 0x48,
                       kDown = 0x50, kAltF1 = 0x68, kCtrlPgDn = 0x76, kCtrlPgUp = 0x84;
}  // namespace scan

// Fills the defaults into the table (the kit initialisation empties it first).
void InstallDefaultHotKeys();

}  // namespace kit
