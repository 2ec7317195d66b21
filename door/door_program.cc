#include "door/door_program.h"

#include <vector>

#include "door/bulletin.h"
#include "door/door_run.h"
#include "door/echo_mail.h"
#include "door/message_board.h"
#include "door/message_entry.h"
#include "door/set_up.h"
#include "door/wall_archive.h"
#include "door/web_files.h"
#include "kit/console/hot_keys.h"
#include "kit/console/status_line.h"
#include "kit/session/bbs_files.h"
#include "kit/session/exit_codes.h"
#include "kit/session/startup.h"
#include "kit/session/system_log.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/terminal_probe.h"
#include "kit/terminal/text_device.h"
#include "kit/util/control_codes.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "platform/program.h"

namespace door {
namespace {

constexpr int kUpArrow = 72, kDownArrow = 80, kCtrlPgUp = 132, kCtrlPgDn = 118;
using kit::kEsc;
constexpr std::size_t kTwitLineLength = 255;
constexpr int kPauseColumn = 25, kPauseRow = 23;  // where a bulletin page's pause line stands

}  // namespace

// The copies come before the slots are cleared; in the other order both new keys would receive
// empty entries. A second call would copy the nulls and lose the two handlers for the rest of the
// run.
void MoveTimeHotKeys() {
  auto& table = kit::HotKeyTable;
  table[kCtrlPgUp] = table[kUpArrow];
  table[kCtrlPgDn] = table[kDownArrow];
  table[kUpArrow] = nullptr;
  table[kDownArrow] = nullptr;
}

void MissingParameter() {
  kit::SetForeground(15);
  const std::string sysop = kit::session.config.Get(kit::ConfigRecord::sysopName).Str();
  // Without a name (DOOR32.SYS gives none) the brackets would stand empty.
  const std::string named = sysop.empty() ? "" : " (" + sysop + ")";
  kit::StandardWriteLine("\xFE Your SysOp" + named + " did not install this door correctly....");
  kit::StandardWriteLine("\xFE Please notify him about this so he can solve this little problem...");
  kit::StandardWriteLine("");
  kit::StandardWriteLine("Press (Enter) to continue");
  if (kit::ReadKeyWait() == 0) kit::ReadKeyWait();  // an extended key is one key too
  kit::WriteLogLine(kMissingParameterLine);
  platform::EchoEndingLine(kMissingParameterLine.substr(kMissingParameterLine.find(' ') + 1));
  ExitScreen(kit::exit_code::kUsage);
}

// When TWIT.CTL cannot be opened, nobody is refused. The name must equal the whole line with ASCII
// case ignored: BENCH CALLER matches "Bench Caller" but not "Bench Caller 2". A longer line is
// compared by its first 255 characters.
void CheckTwitList() {
  platform::TextReader twits;
  if (twits.Open(kit::session.ProgramDir + "TWIT.CTL") != 0) return;
  const std::string caller = kit::UpCaseAscii(kit::CallerName());
  while (const auto line = twits.ReadLine()) {
    if (kit::UpCaseAscii(line->substr(0, kTwitLineLength)) != caller) continue;
    twits.Close();
    kit::StandardWriteLine("Runtime error 217 at 0000:0033.");
    kit::PauseMs(700);
    kit::WriteLogLine(kTwitLine);
    platform::Halt(0);
  }
  twits.Close();
}

void ShowMenu() {
  // A key typed while the menu is sent is the display's result, and chooses nothing.
  if (kit::DisplayFile(kMenuFile, "", false) != kit::kDisplayNotFound) return;
  bool& logged = theDoor.noMenuLogged;
  if (!logged) {
    logged = true;
    kit::WriteLogLine(kNoMenuLine);
    for (const std::string& path : kit::DisplayFilesLookedFor()) kit::WriteLogLine("VESKO:   " + path);
  }
  kit::ClearScreen();
  for (const std::string_view line : kBuiltInMenu) kit::StandardWriteLine(line);
  kit::StandardWrite(kBuiltInMenuQuestion);
}

namespace {

// The search for a dot starts at the last slash, so a dot in a directory name does not count:
// C:\BBS.1\WALL gives true, while C:\BBS\WALL.ANS and a bare WALL give false.
bool HasPathAndNoExtension(std::string_view name) {
  const std::size_t slash = name.find_last_of("\\/");
  return slash != std::string_view::npos && name.find('.', slash) == std::string_view::npos;
}

}  // namespace

void ShowWall() {
  const std::string& name = wall.commandLine.bulletin;
  std::uint8_t shown = kit::DisplayFile(name, "", false);
  // A bulletin named with a path is written with extensions that the name lacks: the forms
  // are looked for there as for a bare name, the caller's best form first.
  if (shown == kit::kDisplayNotFound && HasPathAndNoExtension(name)) {
    std::vector<std::string_view> forms;
    if (kit::session.AvatarEnabled) forms.push_back(".AVT");
    if (kit::session.AnsiEnabled) forms.push_back(".ANS");
    forms.push_back(".ASC");
    for (const std::string_view form : forms) {
      shown = kit::DisplayFile(name + std::string(form), "", false);
      if (shown != kit::kDisplayNotFound) break;
    }
  }
  if (shown == kit::kDisplayNotFound) {
    kit::StandardWriteLine("");
    kit::StandardWriteLine(kEmptyWallLine);
    kit::StandardWrite(kPressEnter);  // the menu would clear the line at once
  } else if (shown == kit::kDisplayShown && wall.artBulletins) {
    // A bulletin written as art has no pause of its own: the door waits where the
    // RemoteAccess form's pause line stands.
    kit::MoveCursor(kPauseColumn, kPauseRow);
    kit::SetForeground(1);
    kit::StandardWrite(kPressEnter);
  }
}

namespace {

// A caller whose window is smaller than the door's screens is told so below the menu's
// question, where the cursor goes back to.
void ShowSmallWindowNotice() {
  constexpr int kNoticeGap = 2;
  constexpr int kLastRow = 23;
  if (!kit::WindowTooSmall() || !(kit::session.AnsiEnabled || kit::session.AvatarEnabled)) return;
  const int column = kit::CursorColumn();
  const int row = kit::CursorRow();
  if (row + kNoticeGap > kLastRow) return;
  kit::MoveCursor(1, row + kNoticeGap);
  kit::StandardWrite(kit::SmallWindowNotice());
  kit::MoveCursor(column, row);
}

}  // namespace

void MenuLoop() {
  for (;;) {
    ShowMenu();
    ShowSmallWindowNotice();
    switch (const std::uint8_t key = kit::ReadKeyWait()) {
      case 'R':
      case 'r':
        ShowWall();
        kit::WriteLogLine(kReadingLine);
        break;
      case 'W':
      case 'w':
        EnterMessage();
        break;
      case '!':
        kit::WriteLogLine(kLogOffLine);
        kit::WriteLogLine(kThankYouLine);
        kit::DisplayFile(kGoodbyeFile, "", false);
        // The next key wait notices the carrier gone and ends the run.
        kit::SetDtr(false);
        break;
      case 'Q':
      case 'q':
      case kEsc:
        ExitScreen();
      default:
        (void)key;
        break;
    }
  }
}

void ExitScreen(int exitCode) {
  kit::ClearScreen();
  kit::SetForeground(15);
  kit::StandardWriteLine("\xC9\xCD\xCD" + kit::RepeatChar('\xC4', 5));
  kit::StandardWriteLine("\xC8\xCD\xCD" + kit::RepeatChar('\xC4', 21) + kit::RepeatChar('\xCD', 5) +
                         "Tamrick Software" + kit::RepeatChar('\xCD', 5) + kit::RepeatChar('\xC4', 22) +
                         "\xCD\xCD\xBB");
  kit::StandardWriteLine(kit::RepeatChar(' ', 67) + kit::RepeatChar('\xC4', 5) + "\xCD\xCD\xBC");
  kit::StandardWriteLine("");
  kit::StandardWriteLine("  Parlosign: the message wall keeps what you wrote for the next caller.");
  // A caller of the standalone listener (DOOR32.SYS names no BBS) has no BBS to go back to.
  const bool noBbs = kit::session.fromDoor32 && kit::session.bbsName.empty();
  kit::StandardWriteLine(noBbs ? "  Goodbye from the message wall; come and read it again soon."
                               : "  Back to the BBS now; come and read the wall again soon.");
  kit::StandardWriteLine("");
  kit::StandardWriteLine("");
  kit::WriteLogLine(kThankYouLine);
  kit::PauseMs(2000);
  platform::Halt(exitCode);
}

void RunDoor() {
  wall.TargetScreen = 0;
  kit::KitStartUp();
  // The caller sees the cleared screen at once, not after the door's own start-up.
  if (!kit::session.LocalMode) kit::WaitOutputDrained();
  kit::WriteLogLine(kStartedLine);
  MoveTimeHotKeys();
  kit::WriteActivityNote(kActivityNote);
  kit::SetStatusTexts(kStatusHelpLine1, kStatusHelpLine2, kDoorTitleLine, kDoorSecondLine);
  wall.commandLine = CommandLineOfProgram();
  archive.on = true;
  // BBSes other than RemoteAccess show the bulletin as art.
  wall.artBulletins = kit::session.dropFileKind != kit::DropFileKind::kRemoteAccess;
  web.on = true;
  for (int n = 2; n <= platform::ParamCount(); ++n) {
    const std::string parameter = kit::UpCaseAscii(platform::ParamStr(n));
    if (parameter == kNoArchiveParameter) archive.on = false;
    if (parameter == kArtParameter) wall.artBulletins = true;
    if (parameter == kNoWebParameter) web.on = false;
  }
  if (platform::ParamCount() == 0) MissingParameter();
  CheckSetUp();
  {
    const BoardLock held = LoadBoard();
    ImportFromEchoArea(held);
    BringBulletinsInStep(held);
  }
  CheckTwitList();
  MenuLoop();
}

}  // namespace door
