// The sysop's hot keys.  Handlers keep no state between calls; the paging and security
// prompts read the local keyboard directly, so the caller and the watches wait meanwhile.
#include "kit/console/hot_keys.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "kit/console/chat.h"
#include "kit/console/external_program.h"
#include "kit/console/status_line.h"
#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/session/limits_paging.h"
#include "kit/session/run.h"
#include "kit/session/system_log.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "kit/util/control_codes.h"
#include "kit/util/text.h"
#include "platform/console_socket.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/wait.h"

namespace kit {

std::array<HotKeyHandler, kHotKeyCount>& HotKeyTable = theRun.hotKeys;

namespace {

constexpr int kHiddenStatusPage = 10;
constexpr std::uint16_t kMinuteTicks = 1092;
constexpr std::uint16_t kPromptLockedOut = 37, kPromptCommand = 473;
constexpr int kNoiseLength = 51;
constexpr int kPromptRow = 23, kSecondRow = 24;  // 0-based rows 24 and 25

// Bytes that mean something to the door's text device: line noise never sends them.  ^X (24)
// is among them: it opens an embedded command, which noise must never run.
constexpr std::string_view kMeaningfulBytes = "\x01\x06\x0B\x0C\x11\x13\x16\x17\x18\x19\x1A`";

std::uint8_t StatusColour() {
  const ConfigRecord& config = session.config;
  return static_cast<std::uint8_t>(config.Get(ConfigRecord::statusForeground) +
                                   16 * config.Get(ConfigRecord::statusBackground));
}

// One row of the local screen written straight into screen memory, cut to 80 characters.
void PutRow(int row, std::string_view text, std::uint8_t attribute) {
  platform::ScreenCells& cells = platform::ScreenMemory();
  const std::string shown = PadRight(text.substr(0, platform::kScreenColumns), platform::kScreenColumns);
  for (int column = 0; column < platform::kScreenColumns; ++column) {
    cells[static_cast<std::size_t>(row * platform::kScreenColumns + column)] =
        platform::Cell{static_cast<std::uint8_t>(shown[static_cast<std::size_t>(column)]), attribute};
  }
  platform::ScreenChanged();
}

// The next code of the local keyboard (the sysop's terminal or an attached console), read
// directly.  With neither left, Esc answers, so that a prompt never waits for a key that
// cannot come.
std::uint8_t ReadLocalCode() {
  while (!platform::keyboard::KeyPressed()) {
    if (platform::TerminationRequested()) platform::Halt(0);
    if (!platform::ViewActive() && !platform::console_socket::Attached()) return kEsc;
    platform::RefreshViewNow();
    platform::WaitForLocalKey();
  }
  return platform::keyboard::ReadKey();
}

// Reads codes until one is in `accepted`; an extended key counts as its two codes.
std::uint8_t ReadLocalCodeIn(std::string_view accepted, bool upCase) {
  for (;;) {
    std::uint8_t code = ReadLocalCode();
    if (upCase) code = static_cast<std::uint8_t>(UpCaseChar(static_cast<char>(code)));
    if (accepted.find(static_cast<char>(code)) != std::string_view::npos) return code;
  }
}

void QuitToBbs() { platform::Halt(0); }

void HangUpCaller() {
  if (session.LocalMode) platform::Halt(0);
  SetDtr(false);  // the next carrier check ends the door
}

char NoiseCharacter(std::mt19937& random) {
  std::uniform_int_distribution<int> draw(0, 254);
  for (;;) {
    int c = draw(random);
    if (c > 32) c = draw(random);
    if (c > 32) c = draw(random);
    if (kMeaningfulBytes.find(static_cast<char>(c)) == std::string_view::npos) {
      return static_cast<char>(c);
    }
  }
}

void LineNoise() {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int i = 0; i < kNoiseLength; ++i) {
    StandardWrite(std::string(1, NoiseCharacter(random)));
    FlushDoorOutput();
  }
}

// The shell runs on the sysop's terminal; a door that has none does nothing here.
void DosShell() {
  if (!platform::ViewActive()) return;
  StandardWrite(session.shellMessageBefore);
  ScreenSave saved = SaveScreenArea(1, 1, 80, 25);
  ShowStatusPage(kHiddenStatusPage, false);
  platform::console::ClearWindow();
  RunExternalCommand(session.config.Get(ConfigRecord::shellSwap) ? "*C*M" : "*C");
  RestoreScreenArea(std::move(saved));
  StandardWrite(session.shellMessageAfter);
}

void LockOut() {
  ExitInfoRecord& info = session.exitInfo;
  info.Set(ExitInfoRecord::securityLevel, 0);
  if (!session.LocalMode) PurgeOutput();
  SetStopKeys("");
  StandardWrite("`a255:`a7:");
  FlushDoorOutput();
  ClearScreen();
  if (DisplayFile("LockOut", "", false) == 1) StandardWriteLine(PromptText(kPromptLockedOut));
  WriteLogLine("User disconnected after lockout message.");
  WaitOutputDrained();
  // AdjustMinutes moves at most a signed 16-bit count at a time.
  while (info.Get(ExitInfoRecord::minutesLeft) > 0) {
    const int left = info.Get(ExitInfoRecord::minutesLeft);
    AdjustMinutes(static_cast<std::int16_t>(-std::min(left, 32767)));
    if (info.Get(ExitInfoRecord::minutesLeft) == left) break;  // nothing moved
  }
  SetDtr(false);
  platform::Halt(0);
}

void SysopNext() {
  ExitInfoRecord& info = session.exitInfo;
  info.Set(ExitInfoRecord::sysopNext, !info.Get(ExitInfoRecord::sysopNext));
  ShowStatusPage(1, true);
}

void PagingOptions() {
  const std::uint8_t colour = StatusColour();
  PutRow(kPromptRow, "Paging options: Paging Hours/Off/oN. (H/O/N)", colour);
  PutRow(kSecondRow, "", colour);
  switch (ReadLocalCodeIn("\x1bHON", true)) {
    case 'H': SetPagingMode(kPagingByHours); break;
    case 'O': SetPagingMode(kPagingOff); break;
    case 'N': SetPagingMode(kPagingOn); break;
    default: break;
  }
  ShowStatusPage(StatusPageOnShow(), true);
}

void SecurityLevel() {
  const std::uint8_t colour = StatusColour();
  PutRow(kSecondRow, "", colour);
  std::uint32_t value = session.exitInfo.Get(ExitInfoRecord::securityLevel);
  bool first = true;
  std::uint8_t key = 0;
  do {
    PutRow(kPromptRow, "Enter new security: " + NumberText(static_cast<std::int32_t>(value)) + "_",
           colour);
    key = ReadLocalCodeIn("\x08\x0D\x1B" "0123456789", false);
    if (first && key != kBackspace && key != kEnter) value = 0;  // typing replaces the old value
    if (key == kBackspace) {
      value /= 10;
    } else if (key >= '0' && key <= '9' && 10 * value + (key - '0') <= 65535) {
      value = 10 * value + (key - '0');
    }
    first = false;
  } while (key != kEnter && key != kEsc);
  if (key == kEnter) ApplySecurityLevel(static_cast<std::uint16_t>(value));
  ShowStatusPage(StatusPageOnShow(), true);
}

void OneMinuteMore() {
  AdjustMinutes(1);
  ShowStatusPage(1, false);
}

// The next watch takes a whole minute at once, with its warning and the end at no time left.
void OneMinuteLess() {
  SetMinuteTicks(kMinuteTicks);
  ShowStatusPage(1, false);
  WatchTimeAndCarrier();
}

void RunSysopKey(int n) {
  const std::string command =
      Trim(session.config.Get(ConfigRecord::sysopKeys.At(static_cast<std::size_t>(n - 1))).View());
  if (command.empty() || command[0] == '?') return;
  if (command[0] == '#') {
    DisplayFile(std::string_view(command).substr(1), "sS", true);
    return;
  }
  ClearScreen();
  StandardWriteLine(PromptText(kPromptCommand));
  RunExternalCommand(command);
}

template <int N>
void SysopKey() {
  RunSysopKey(N);
}

template <int... N>
void InstallSysopKeys(std::integer_sequence<int, N...>) {
  ((HotKeyTable[scan::kAltF1 + N] = &SysopKey<N + 1>), ...);
}

}  // namespace

void InstallDefaultHotKeys() {
  HotKeyTable[scan::kAltQ] = QuitToBbs;
  HotKeyTable[scan::kAltO] = PagingOptions;
  HotKeyTable[scan::kAltS] = SecurityLevel;
  HotKeyTable[scan::kAltG] = LineNoise;
  HotKeyTable[scan::kAltH] = HangUpCaller;
  HotKeyTable[scan::kAltJ] = DosShell;
  HotKeyTable[scan::kAltL] = LockOut;
  HotKeyTable[scan::kAltC] = SysopChat;
  HotKeyTable[scan::kAltN] = SysopNext;
  HotKeyTable[scan::kUp] = OneMinuteMore;
  HotKeyTable[scan::kDown] = OneMinuteLess;
  InstallSysopKeys(std::make_integer_sequence<int, 10>{});
}

}  // namespace kit
