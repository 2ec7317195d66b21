// The door program: the order of start-up, the command line, the refusal of unwanted callers,
// the menu and the ways the door ends.
#pragma once

#include <string_view>

namespace door {

// The texts that the door hands to the kit.
inline constexpr std::string_view kStartedLine = "VESKO: Tamrick Software ROLV was started";
inline constexpr std::string_view kMissingParameterLine =
    "VESKO: We need a Parameter (Path+name of the output ansi/ascii file!)";
inline constexpr std::string_view kTwitLine =
    "VESKO: User is in the twit.ctl file, gave a fake runtime error!";
inline constexpr std::string_view kReadingLine = "VESKO: User is reading current messages";
inline constexpr std::string_view kLogOffLine =
    "VESKO: Normal User LogOff by using the LogOff option of VESKO";
inline constexpr std::string_view kThankYouLine = "VESKO: Thank you for using Tamrick Software ROLV v1.10\xE2";
inline constexpr std::string_view kActivityNote = "User is using Tamrick Software Parlosign v1.10\xE2";
inline constexpr std::string_view kStatusHelpLine1 =
    "ALT: (C)hat (G)arbage (H)angup (L)ockOut (N)extOn (O)verride (Q)uit to BBS";
inline constexpr std::string_view kStatusHelpLine2 =
    "     (S)ecurity  (^PgUp)-Inc Time  (^PgDn)-Dec Time  (F1)-(F8)=Extra Stats";
inline constexpr std::string_view kDoorTitleLine = "Tamrick Software Parlosign v1.10\xE2";
inline constexpr std::string_view kDoorSecondLine = "The message wall: read it, then leave your own mark";

inline constexpr std::string_view kNoMenuLine =
    "VESKO: No menu file ROLV_Mnu was found, so the built-in menu is shown; looked for:";
inline constexpr std::string_view kEmptyWallLine = "The wall is still empty: nobody has left a message yet.";

// The menu without its file: the same keys in plain text.
inline constexpr std::string_view kBuiltInMenu[] = {
    "",
    "  Parlosign: the message wall of this board",
    "",
    "      [R]  Read the messages on the wall",
    "      [W]  Write your own message",
    "      [!]  Log off and hang up",
    "      [Q]  Quit back to the BBS",
    "",
};
inline constexpr std::string_view kBuiltInMenuQuestion = "  Your choice: ";

inline constexpr std::string_view kMenuFile = "ROLV_Mnu";
inline constexpr std::string_view kGoodbyeFile = "Goodbye";

// The whole run, from the kit's start-up to the end of the program.
[[noreturn]] void RunDoor();

// The pieces of the run, in the order RunDoor takes them.
void MoveTimeHotKeys();
[[noreturn]] void MissingParameter();
void CheckTwitList();  // ends the program when the caller is listed
void ShowMenu();  // the menu file, or the built-in menu when there is none
void ShowWall();  // the bulletin for the menu key R
[[noreturn]] void MenuLoop();
[[noreturn]] void ExitScreen();

}  // namespace door
