// Message entry: the colour question, the edit screen with its seven lines, and the save
// question, for the menu key "W".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/message_board.h"

namespace door {

inline constexpr std::array<std::string_view, 16> kColourNames{
    "Black", "Blue",       "Green",       "Cyan",       "Red",       "Magenta",       "Brown",  "Light Gray",
    "Dark Gray", "Light Blue", "Light Green", "Light Cyan", "Light Red", "Light Magenta", "Yellow", "White"};

inline constexpr int kLineLength = 60;

// Runs one entry: colour, editing, and the save when the caller confirms it.
void EnterMessage();

// The pieces of an entry.
std::int16_t AskColour();
void DrawEditScreen();
EnteredLines EditLines();
bool AskSave();  // true for Y, y or Enter; false for N or n

}  // namespace door
