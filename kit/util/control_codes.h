// The control codes that the kit and the door act on, by name: in the caller's text (the BBS's
// ^A to ^Z codes, AVATAR's ^L, ^V and ^Y, ANSI's Esc) and among the keys (Enter, Backspace,
// Esc, Del).
#pragma once

namespace kit {

constexpr char kCtrlA = 1;       // wait for Enter
constexpr char kCtrlF = 6;       // a field of the caller's record follows
constexpr char kBell = 7;        // ^G
constexpr char kBackspace = 8;   // ^H
constexpr char kTab = 9;
constexpr char kLineFeed = 10;
constexpr char kCtrlK = 11;      // a field of the system's data follows
constexpr char kCtrlL = 12;      // AVATAR: clear the screen
constexpr char kEnter = 13;      // carriage return
constexpr char kCtrlV = 22;      // AVATAR: a command follows
constexpr char kCtrlW = 23;      // pause a second
constexpr char kCtrlX = 24;      // a command line follows
constexpr char kCtrlY = 25;      // AVATAR: repeat a character
constexpr char kCtrlZ = 26;      // end of a text file
constexpr char kEsc = 27;
constexpr char kDel = 127;

}  // namespace kit
